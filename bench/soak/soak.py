#!/usr/bin/env python3
"""Soak: 20,000 mixed records, each sent by the real client, to one running stage.

The mix: text in every built-in font at several sizes, pictures, lines, multiplied text,
fade_out and pulse, tagged text and its rm, clear, save. After every 1,000 records a save
record marks the point: once its picture is written the stage has carried out the batch, and
its resident memory (VmRSS) is sampled. The stage's memory must plateau: it may grow by less
than 5 MiB between record 10,000 and record 20,000 (each end taken as the median of the five
samples up to it, since single samples swing by a few MiB). The root layer holds at most 100 layers, so
textures are freed as new records take the old slots; the font cache holds one handle per
distinct name and size, which the log's "Caching font" lines count.

    bench/soak/soak.py [path of lumra] [records]     (default: build/bin/lumra, 20000)

Runs on a virtual display (xvfb-run) when there is none. Exits 1 when the verdict fails.
"""

import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE_EVERY = 1000
GROWTH_LIMIT_KIB = 5 * 1024
FONTS = ["FreeMono", "FreeSans", "FreeSerif", "pricedown"]
SIZES = [12, 24, 48, 96]


def write_png(path, width, height, rgb):
    """A plain RGB picture of one colour."""
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_complete(path):
    try:
        with open(path, "rb") as picture:
            picture.seek(-8, os.SEEK_END)
            return picture.read(4) == b"IEND"
    except OSError:
        return False


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for the stage")


def record_options(n, pictures, work):
    """The client's options for record n of the mix."""
    font = FONTS[n % len(FONTS)]
    size = SIZES[(n // len(FONTS)) % len(SIZES)]
    text = ["-t", f"cue {n}", "-f", font, "-fs", str(size)]
    if n % 500 == 249:  # half-way between samples, so that each sample sees a full stage
        return ["-bgc", "202020", "clear"]
    if n % 100 == 77:
        return ["-i", os.path.join(work, "mixed-save.png"), "save"]
    kind = n % 10
    if kind == 0:
        return text + ["-p", "random"]
    if kind == 1:
        return text + ["-p", "center", "-fc", "ffcc00"]
    if kind == 2:
        return ["-i", pictures[n % len(pictures)], "-p", "random"]
    if kind == 3:
        return ["--points", f"{n % 800},0,0,{n % 600}", "-fc", "00ff00"]
    if kind == 4:
        return text + ["-p", "random", "-m", "3"]
    if kind == 5:
        return text + ["-e", "fade_out", "-d", "1", "-ds", "20", "-p", "random"]
    if kind == 6:
        return ["-i", pictures[n % len(pictures)], "-e", "pulse", "-d", "1", "-ds", "20",
                "-p", "center"]
    if kind == 7:
        return text + ["--tag", f"t{n}", "-x", "20", "-y", "20"]
    if kind == 8:
        return ["--tag", f"t{n - 1}", "rm"]
    return text + ["-p", "bottom-right", "-x", "-10", "-y", "-10"]


def main():
    lumra = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/lumra")
    records = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    if not os.access(lumra, os.X_OK):
        sys.exit(f"soak: no executable at {lumra}")
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                               sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    work = tempfile.mkdtemp(prefix="lumra-soak-")
    pictures = [os.path.join(ROOT, "examples", "sunset.png"), os.path.join(work, "blue.png"),
                os.path.join(work, "wide.png")]
    write_png(pictures[1], 64, 48, (0, 64, 255))
    write_png(pictures[2], 1600, 200, (255, 64, 0))

    bind = f"127.0.0.1:{free_port()}"
    log_path = os.path.join(work, "stage.log")
    with open(log_path, "w") as log, open(os.path.join(work, "stage.out"), "w") as out:
        stage = subprocess.Popen([lumra, "--start", "--bind", bind], stdout=out, stderr=log,
                                 stdin=subprocess.DEVNULL)

    def log_text():
        with open(log_path) as log:
            return log.read()

    def client(options):
        result = subprocess.run([lumra, "--bind", bind] + options, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise RuntimeError(f"client {options} ended with {result.returncode}: "
                               f"{result.stderr.decode()}")

    def carried_out(picture, timeout=120):
        deadline = time.monotonic() + timeout
        while not png_complete(picture):
            if stage.poll() is not None:
                raise RuntimeError(f"the stage ended with status {stage.returncode}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no picture {picture} after {timeout} s")
            time.sleep(0.02)

    samples = []
    started = time.monotonic()
    try:
        deadline = time.monotonic() + 30
        while log_text().count("GetImage") < 2:  # the two splash records
            if time.monotonic() > deadline or stage.poll() is not None:
                raise RuntimeError("the stage did not start:\n" + log_text())
            time.sleep(0.05)
        start_rss = resident_kib(stage.pid)
        print(f"stage {lumra} on {bind}, {start_rss} KiB after the splash")
        print(f"{'records':>8} {'VmRSS KiB':>10} {'fonts':>6} {'seconds':>8}")
        for n in range(records):
            client(record_options(n, pictures, work))
            if (n + 1) % SAMPLE_EVERY == 0:
                marker = os.path.join(work, f"sample-{n + 1}.png")
                client(["-i", marker, "save"])
                carried_out(marker)
                os.remove(marker)
                fonts = len(set(re.findall(r"Caching font (\S+)", log_text())))
                samples.append((n + 1, resident_kib(stage.pid), fonts))
                print(f"{n + 1:>8} {samples[-1][1]:>10} {fonts:>6} "
                      f"{time.monotonic() - started:>8.1f}", flush=True)
        client(["quit"])
        status = stage.wait(60)
    finally:
        if stage.poll() is None:
            stage.kill()
            stage.wait()

    failures = []
    if status != 0:
        failures.append(f"the stage ended with status {status}")
    # Samples swing by a few MiB with what happens to be on the stage and how the allocators hold
    # freed blocks, so each end of the comparison is the median of the five samples up to it.
    by_count = dict((count, rss) for count, rss, _ in samples)
    half, last = records // 2, records
    ends = [[by_count.get(end - k * SAMPLE_EVERY) for k in range(5)] for end in (half, last)]
    if all(None not in window for window in ends):
        before, after = (statistics.median(window) for window in ends)
        growth = int(after - before)
        print(f"growth from record {half} to {last}: {growth} KiB, medians of the five samples "
              f"up to each (limit {GROWTH_LIMIT_KIB} KiB); point to point "
              f"{by_count[last] - by_count[half]} KiB; from the splash "
              f"{by_count[last] - start_rss} KiB")
        if growth >= GROWTH_LIMIT_KIB:
            failures.append(f"resident memory grew by {growth} KiB in the second half")
    else:
        failures.append(f"too few samples to compare record {half} with record {last}")
    # Distinct name:size pairs: the mix's, the status bar's FreeMono:24 (also in the mix) and
    # the splash's pricedown:200.
    pairs = len({(f, s) for f in FONTS for s in SIZES} | {("FreeMono", 24), ("pricedown", 200)})
    fonts = samples[-1][2] if samples else 0
    print(f"fonts cached: {fonts} (at most {pairs} distinct name:size pairs)")
    if fonts > pairs:
        failures.append(f"{fonts} fonts cached for {pairs} distinct pairs")
    print(f"{records} records in {time.monotonic() - started:.0f} s")
    if failures:
        print("verdict: FAIL: " + "; ".join(failures))
        print(f"log kept in {work}")
        return 1
    shutil.rmtree(work)
    print("verdict: PASS, memory plateaus")
    return 0


if __name__ == "__main__":
    sys.exit(main())
