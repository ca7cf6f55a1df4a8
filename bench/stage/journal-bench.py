#!/usr/bin/python3
"""The cost of the view's journal (LUMRA_STATE_DIR) on the cue path: two stages side by side, one
without a journal and one with it, measured alternately so that the machine's load meets both
alike.

- cue to photon: a text line `-bgc RRGGBB clear` (two colours in turn), from sending it to the
  stage window's pixel at (400, 300) showing the colour, read with XGetImage every 0.2 ms;
- intake rate: a burst of text-line cues, each naming a picture file of its own (links to one
  4 x 4 PNG, so that each is read, carried out, journaled and logged once) placed at random, sent
  on one connection as fast as the stage answers, from the first line to the last cue's log line;
- start to view: the stage with the journal killed (SIGKILL) and started again on the same
  folder, from the start to its window showing the journal's background at (400, 300).

Usage: xvfb-run -a -s "-screen 0 1700x700x24" bench/stage/journal-bench.py <path of lumra> [rounds]
(the two 800 x 600 windows side by side)
Prints both figures and their ratios (the medians'); exits non-zero when the journal costs more
than 10 %.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import struct
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/web"))
import webstage  # noqa: E402
from xscreen import Screen  # noqa: E402

GOAL = 1.10
COLOURS = [(0, 0, 255), (0, 255, 0)]
BURST = 3000



def tiny_png(path):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + b"\xff\x80\x00" * 4 for _ in range(4))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Bench:
    def __init__(self, name, environment, left):
        self.name = name
        self.text_port = webstage.free_port()
        environment = dict(environment, LUMRA_TEXT_BIND=f"127.0.0.1:{self.text_port}")
        self.stage = webstage.Stage(environment, console=False)
        window = subprocess.run(["xdotool", "search", "--sync", "--pid",
                                 str(self.stage.process.pid)],
                                capture_output=True, text=True, check=True).stdout.split()[0]
        # Side by side: a window that another covers shows the other's pixels to XGetImage.
        subprocess.run(["xdotool", "windowmove", "--sync", window, str(left), "0"], check=True)
        self.screen = Screen(int(window))
        self.line = socket.create_connection(("127.0.0.1", self.text_port))
        self.answers = self.line.makefile("rb")
        self.photon_ms = []
        self.rates = []
        self.bursts = 0

    def say(self, words):
        self.line.sendall(words.encode() + b"\n")
        answer = self.answers.readline()
        assert answer == b"OK\n", answer

    def photons(self, count):
        for number in range(count):
            colour = COLOURS[number % 2]
            self.screen.await_colour(COLOURS[(number + 1) % 2]) if number else None
            started = time.monotonic()
            self.line.sendall(("-bgc %02x%02x%02x clear\n" % colour).encode())
            self.photon_ms.append((self.screen.await_colour(colour) - started) * 1000)
            assert self.answers.readline() == b"OK\n"

    def burst(self, pictures):
        self.bursts += 1
        prefix = os.path.join(pictures, f"{self.text_port}-{self.bursts}-")
        for n in range(BURST):
            os.link(os.path.join(pictures, "tiny.png"), f"{prefix}{n}.png")
        last = f"{prefix}{BURST - 1}.png"
        # The answers are read beside the sending, so that neither side waits for the other.
        reader = threading.Thread(target=lambda: [self.answers.readline() for _ in range(BURST)])
        reader.start()
        started = time.monotonic()
        self.line.sendall("".join(f"-i {prefix}{n}.png -p random\n"
                                  for n in range(BURST)).encode())
        if not webstage.wait_until(lambda: self.stage.logged(f"none {last}"), 60, step=0.005):
            seen = self.stage.logged("journal-bench")
            raise RuntimeError(f"{self.name}: the burst's last cue was not logged; "
                               f"{len(seen)} lines, the last {seen[-3:]}")
        self.rates.append(BURST / (time.monotonic() - started))
        reader.join()

    def close(self):
        self.line.close()
        self.stage.close()


def main():
    lumra = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    os.environ["LUMRA_EXECUTABLE"] = lumra
    starts_ms = []
    state = tempfile.mkdtemp(prefix="lumra-journal-bench-")
    pictures = tempfile.mkdtemp(prefix="lumra-journal-bench-pictures-")
    tiny_png(os.path.join(pictures, "tiny.png"))
    plain = Bench("without a journal", {}, 0)
    journaled = Bench("with LUMRA_STATE_DIR", {"LUMRA_STATE_DIR": state}, 850)
    try:
        # Each round in the other order, a moment of rest between: the stage measured second
        # otherwise pays for what the first still does after its burst.
        for round in range(rounds):
            for bench in (plain, journaled) if round % 2 == 0 else (journaled, plain):
                time.sleep(0.5)
                bench.photons(20)
                time.sleep(0.5)
                bench.burst(pictures)
        written = os.path.getsize(os.path.join(state, "view.journal"))
        plain.close()
        starts_ms = []
        measured = journaled  # its figures; the stages started after it are only timed
        for _ in range(rounds):
            journaled.stage.process.kill()
            journaled.stage.process.wait()
            try:
                journaled.close()
            except AssertionError:
                pass  # ended by the kill
            started = time.monotonic()
            journaled = Bench("with LUMRA_STATE_DIR", {"LUMRA_STATE_DIR": state}, 850)
            shown = journaled.screen.await_colour(COLOURS[1])
            starts_ms.append((shown - started) * 1000)
    finally:
        if plain.stage.process.poll() is None:
            plain.close()
        journaled.close()
        shutil.rmtree(state, ignore_errors=True)
        shutil.rmtree(pictures, ignore_errors=True)

    def photon(bench):
        values = sorted(bench.photon_ms)
        return statistics.median(values), values[int(len(values) * 0.9) - 1]

    def rate(bench):
        return max(bench.rates), statistics.median(bench.rates)

    journaled = measured
    for bench in (plain, journaled):
        median, p90 = photon(bench)
        best, middle = rate(bench)
        print(f"{bench.name}: cue to photon median {median:.1f} ms, 90th percentile {p90:.1f} ms "
              f"({len(bench.photon_ms)} cues); intake {best:.0f} records/s at best, "
              f"{middle:.0f} median ({len(bench.rates)} bursts of {BURST})")
    photon_ratio = photon(journaled)[0] / photon(plain)[0]
    rate_ratio = rate(journaled)[1] / rate(plain)[1]
    print(f"with / without: cue to photon {photon_ratio:.3f} (median), intake rate "
          f"{rate_ratio:.3f} (median burst), {rate(journaled)[0] / rate(plain)[0]:.3f} (best)")
    print(f"start to the journal's view on the X screen: median {statistics.median(starts_ms):.0f} ms, "
          f"longest {max(starts_ms):.0f} ms ({len(starts_ms)} starts)")
    print(f"journal at the end: {written} bytes; load average {os.getloadavg()[0]:.2f}")
    return 0 if photon_ratio <= GOAL and rate_ratio >= 1 / GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
