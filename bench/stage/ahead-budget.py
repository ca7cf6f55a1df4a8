#!/usr/bin/env python3
"""Peak memory of a real stage while it reads and decodes pictures ahead of their turn.

Ten 8000 x 8000 PNGs (64 megapixels each, the largest picture allowed) are cued at once, by ten
clients started together, while two busy loops keep both cores loaded; a save sent after them
marks the moment all ten have been carried out. The figure is the growth of the stage's peak
resident size (VmHWM in /proc/<pid>/status) from before the cues to after the save, with the
time the ten took and how many were dropped instead of shown (none should be).

Usage: bench/stage/ahead-budget.py <path of lumra> [rounds]   (needs a display: run it under
xvfb-run -a -s "-screen 0 1024x768x24"). Exits non-zero when the growth is over 640 MB or a
picture was dropped. The pictures are made with the standard library alone (zlib), in a scratch
folder that is removed at the end.
"""
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SIDE = 8000
PICTURES = 10
GOAL_MB = 640


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_photo(path):
    """An RGB PNG of smooth colours with a little noise, which compresses roughly as a photo."""
    rng = random.Random(17)
    noise = [int.from_bytes(bytes(rng.getrandbits(3) for _ in range(SIDE * 3)), "big")
             for _ in range(16)]
    across = bytearray(SIDE * 3)
    for x in range(SIDE):
        across[3 * x] = x * 200 // SIDE
        across[3 * x + 2] = 100 - x * 100 // SIDE
    across = int.from_bytes(across, "big")
    ones = int.from_bytes(bytes([0, 1, 0]) * SIDE, "big")  # the green of each pixel
    packer = zlib.compressobj(1)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 8, 2, 0, 0, 0)))
        for y in range(SIDE):
            # No byte carries into the next: at most 200 + 7 or 240 + 7.
            row = (across + ones * (y * 240 // SIDE) + noise[y % 16]).to_bytes(SIDE * 3, "big")
            data = packer.compress(b"\0" + row)
            if data:
                out.write(png_chunk(b"IDAT", data))
        out.write(png_chunk(b"IDAT", packer.flush()))
        out.write(png_chunk(b"IEND", b""))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1000  # kB
    raise RuntimeError("no VmHWM")


class Stage:
    """lumra --start on a port of its own; its log lines collected as they arrive."""

    def __init__(self, lumra, folder):
        self.lumra = lumra
        self.bind = f"127.0.0.1:{free_port()}"
        self.process = subprocess.Popen([lumra, "--start", "--bind", self.bind], cwd=folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").rstrip("\n")[20:])
                self.changed.notify_all()

    def wait_for(self, text, count=1, timeout=300):
        with self.changed:
            return self.changed.wait_for(
                lambda: sum(text in line for line in self.lines) >= count, timeout)

    def count(self, text):
        with self.changed:
            return sum(text in line for line in self.lines)

    def send(self, *words):
        subprocess.run([self.lumra, "--bind", self.bind, *words], check=True)

    def save(self, path):
        """Sends a save and waits until the file is written: every record before it is done."""
        self.send("-i", path, "save")
        deadline = time.monotonic() + 300
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise RuntimeError("the save was not written: " + path)
            time.sleep(0.05)

    def quit(self):
        self.send("quit")
        self.process.wait(timeout=30)


def round_once(lumra, folder, pictures, index):
    stage = Stage(lumra, folder)
    try:
        if not stage.wait_for("Listening for commands", timeout=30):
            raise RuntimeError("the stage did not start")
        # The splash is shown and its fonts opened before the first figure.
        stage.save(os.path.join(folder, f"ready{index}.png"))
        before = peak_mb(stage.process.pid)
        start = time.monotonic()
        clients = [subprocess.Popen([lumra, "--bind", stage.bind, "-i", path, "-p", "center"])
                   for path in pictures]
        for client in clients:
            if client.wait() != 0:
                raise RuntimeError("a client failed")
        stage.save(os.path.join(folder, f"done{index}.png"))
        took = time.monotonic() - start
        after = peak_mb(stage.process.pid)
        dropped = stage.count("Dropped the cue")
        return before, after, took, dropped
    finally:
        if stage.process.poll() is None:
            stage.quit()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    lumra = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    folder = tempfile.mkdtemp(prefix="lumra-ahead-bench-")
    busy = []
    try:
        first = os.path.join(folder, "photo0.png")
        write_photo(first)
        pictures = [first]
        for n in range(1, PICTURES):
            pictures.append(os.path.join(folder, f"photo{n}.png"))
            shutil.copyfile(first, pictures[-1])
        print(f"{PICTURES} pictures of {SIDE} x {SIDE}, {os.path.getsize(first) / 1e6:.1f} MB each")
        busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
        failed = False
        for index in range(rounds):
            before, after, took, dropped = round_once(lumra, folder, pictures, index)
            load = os.getloadavg()[0]
            growth = after - before
            print(f"round {index + 1}: peak {before:.0f} MB before, {after:.0f} MB after: "
                  f"+{growth:.0f} MB; the ten carried out in {took:.1f} s; {dropped} dropped; "
                  f"load {load:.1f}")
            failed = failed or growth > GOAL_MB or dropped > 0
        sys.exit(1 if failed else 0)
    finally:
        for process in busy:
            process.kill()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
