#!/usr/bin/env python3
"""Speed of the word intakes of a real stage (show control), measured from outside.

  - OSC latency: from sending a datagram to its record's log line, over 1,000 cues one at a time
    (median and 99th percentile; targets under 1 ms and 5 ms);
  - text-line answer: from writing a line to reading its OK, over 1,000 lines (median, < 1 ms);
  - OSC rate: 5,000 cues per second for 10 s from one sender that busy-waits between them, each
    naming a file of its own; every cue logged once, in order.

Usage: bench/stage/words-bench.py <path of lumra>   (needs a display: run it under xvfb-run -a)
Exits non-zero when a target is missed.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def osc_string(text):
    data = text.encode()
    return data + b"\0" * (4 - len(data) % 4)


def osc_message(words):
    return osc_string("/lumra") + osc_string("," + "s" * len(words)) + b"".join(
        osc_string(w) for w in words)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Stage:
    """lumra --start with both word intakes; its log lines stamped as they arrive."""

    def __init__(self, lumra, folder):
        self.bind = f"127.0.0.1:{free_port(socket.SOCK_STREAM)}"
        self.text_port = free_port(socket.SOCK_STREAM)
        self.osc_port = free_port(socket.SOCK_DGRAM)
        env = dict(os.environ, LUMRA_TEXT_BIND=f"127.0.0.1:{self.text_port}",
                   LUMRA_OSC_BIND=f"127.0.0.1:{self.osc_port}")
        self.process = subprocess.Popen([lumra, "--start", "--bind", self.bind], env=env,
                                        cwd=folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        self.arrived = {}  # log text -> arrival time
        self.order = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            now = time.perf_counter()
            text = raw.decode(errors="replace").rstrip("\n")[20:]  # without the time prefix
            with self.changed:
                self.arrived.setdefault(text, now)
                self.order.append(text)
                self.changed.notify_all()

    def wait_for(self, text, timeout=30):
        with self.changed:
            if not self.changed.wait_for(lambda: text in self.arrived, timeout):
                raise SystemExit(f"not logged: {text}")
            return self.arrived[text]

    def stop(self):
        self.process.kill()
        self.process.wait()


def report(name, value, unit, target, met):
    print(f"{name:<40} {value:10.3f} {unit:<10} target {target:<10} {'met' if met else 'MISSED'}")
    return met


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    lumra = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="lumra-words-bench-")
    names = [f"cue-{i}" for i in range(52_000)]
    for name in names:
        open(os.path.join(folder, name), "w").close()
    stage = Stage(lumra, folder)
    stage.wait_for("Listening for OSC cues on 127.0.0.1:%d" % stage.osc_port)
    time.sleep(1)
    osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    target = ("127.0.0.1", stage.osc_port)
    met = True

    # OSC latency, one cue at a time.
    latencies = []
    for name in names[:1000]:
        sent = time.perf_counter()
        osc.sendto(osc_message(["-i", name, "hide"]), target)
        latencies.append(1000 * (stage.wait_for(f"hide {folder}/{name}") - sent))
    latencies.sort()
    met &= report("OSC datagram to log line, median", statistics.median(latencies), "ms", "< 1",
                  statistics.median(latencies) < 1)
    p99 = latencies[int(len(latencies) * 0.99)]
    met &= report("OSC datagram to log line, 99th pct", p99, "ms", "< 5", p99 < 5)

    # Text-line answers.
    text = socket.create_connection(("127.0.0.1", stage.text_port))
    reader = text.makefile("rb")
    answers = []
    for name in names[1000:2000]:
        sent = time.perf_counter()
        text.sendall(f"-i {name} hide\n".encode())
        if reader.readline() != b"OK\n":
            raise SystemExit("a text line was not answered OK")
        answers.append(1000 * (time.perf_counter() - sent))
    met &= report("text line to its OK, median", statistics.median(answers), "ms", "< 1",
                  statistics.median(answers) < 1)

    # 5,000 cues per second for 10 s, each at its own time, the sender busy-waiting between them
    # on the cores the stage runs on (as a cue-list player's timing loop does).
    burst = names[2000:]
    start = time.perf_counter()
    for i, name in enumerate(burst):
        due = start + i / 5000
        while time.perf_counter() < due:
            pass
        osc.sendto(osc_message(["-i", name, "hide"]), target)
    done = time.perf_counter()
    sent_rate = len(burst) / (done - start)
    last = stage.wait_for(f"hide {folder}/{burst[-1]}", timeout=60)
    with stage.changed:
        logged = [t for t in stage.order if t.startswith(f"hide {folder}/cue-")]
    expected = [f"hide {folder}/{n}" for n in names[:2000] + burst]
    met &= report("OSC cues sent per second", sent_rate, "cues/s", ">= 5000", sent_rate >= 4900)
    met &= report("OSC cues logged once, in order", len(logged), "cues", str(len(expected)),
                  logged == expected)
    report("last OSC cue logged after the last sent", 1000 * (last - done), "ms", "(none)", True)
    stage.stop()
    subprocess.run(["rm", "-rf", folder], check=False)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()
