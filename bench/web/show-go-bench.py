#!/usr/bin/python3
"""GO to photon: a show's cue showing a 4000 x 3000 PNG, from sending GO to the new picture on the
X screen (the stage window's pixel read with XGetImage every 0.2 ms), for each door that says GO:
the console (POST /go), a text line (`go`) and OSC (/lumra/go), each GO moving standby on to the
next cue as an operator's GOs do. Before each GO the next cue has stood by for up to 2 s, waiting
for its picture to be made ready (the log's "Standby cue ready"), as an operator's next cue is. Beside it, the same cue typed (POST /cue) with the picture's file touched first, so that
it is read and decoded when it is called, as every picture was before a show read its standby
ahead.

Usage: bench/web/show-go-bench.py <path of lumra> [rounds]   (under xvfb-run -a)
Exits non-zero when the median GO of any door misses its goal (50 ms).
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/web"))
import webstage  # noqa: E402
from xscreen import Screen  # noqa: E402

from PIL import Image  # noqa: E402

GOAL_MS = 50
COLOURS = [(0, 0, 255), (0, 255, 0)]  # the two pictures', one after the other


def osc_string(text):
    data = text.encode()
    return data + b"\0" * (4 - len(data) % 4)



def main():
    lumra = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    os.environ["LUMRA_EXECUTABLE"] = lumra
    folder = tempfile.mkdtemp(prefix="lumra-go-bench-")
    gos = rounds * 3  # three doors
    # A file of its own for every cue, so that none is ready from an earlier GO.
    pictures = []
    for number in range(gos):
        path = os.path.join(folder, f"big{number}.png")
        Image.new("RGB", (4000, 3000), COLOURS[number % 2]).save(path)
        pictures.append(path)
    show = os.path.join(folder, "show.txt")
    with open(show, "w") as out:
        out.write("-bgc 000000 clear  # Dark\n")
        for number in range(gos):
            out.write(f"-i big{number}.png -p center  # {'Blue' if number % 2 == 0 else 'Green'}\n")
    text_port, osc_port = webstage.free_port(), webstage.free_port()
    stage = webstage.Stage({"LUMRA_SHOW": show, "LUMRA_TEXT_BIND": f"127.0.0.1:{text_port}",
                            "LUMRA_OSC_BIND": f"127.0.0.1:{osc_port}"})
    try:
        window = int(subprocess.run(["xdotool", "search", "--pid", str(stage.process.pid)],
                                    capture_output=True, text=True, check=True).stdout.split()[0])
        screen = Screen(window)
        token = {"X-Lumra-Token": stage.token}

        def post(path, body=""):
            status, _, answer = stage.request("POST", path, body=body.encode(), headers=token)
            assert (status, answer) == (200, b"OK"), (path, status, answer)

        def ready_count():
            return len(stage.logged("Standby cue ready"))

        text = socket.create_connection(("127.0.0.1", text_port))
        text_answers = text.makefile("rb")
        osc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

        def by_text_line():
            text.sendall(b"go\n")

        def by_osc():
            osc.sendto(osc_string("/lumra/go") + osc_string(","), ("127.0.0.1", osc_port))

        doors = {"console": lambda: post("/go"), "text line": by_text_line, "OSC": by_osc}
        go_ms = {door: [] for door in doors}
        post("/go")  # the clear; standby moves on to the first picture
        ready = 0
        for number in range(gos):
            door = list(doors)[number % len(doors)]
            # Stood by for up to 2 s: a GO that reads nothing ahead shows here.
            webstage.wait_until(lambda: ready_count() > ready, 2)
            ready = ready_count()
            if number:  # the other picture on screen, so that the change is this GO's
                screen.await_colour(COLOURS[(number - 1) % 2])
            started = time.monotonic()
            doors[door]()
            go_ms[door].append((screen.await_colour(COLOURS[number % 2]) - started) * 1000)
            if door == "text line":
                assert text_answers.readline() == b"OK\n"
        text.close()

        typed_ms = []
        for number in range(rounds // 2):
            picture = pictures[number % 2]
            os.utime(picture)  # changed on disk: read and decoded when called
            started = time.monotonic()
            post("/cue", f"-i {picture} -p center")
            typed_ms.append((screen.await_colour(COLOURS[number % 2]) - started) * 1000)
    finally:
        stage.close()

    def line(name, values):
        values = sorted(values)
        print(f"{name}: median {statistics.median(values):.1f} ms, 90th percentile "
              f"{values[int(len(values) * 0.9) - 1]:.1f} ms, longest {values[-1]:.1f} ms "
              f"({len(values)} runs)")

    for door, values in go_ms.items():
        line(f"GO by {door} (standby ready) to photon", values)
    line("typed, picture decoded when called, to photon", typed_ms)
    load = os.getloadavg()[0]
    print(f"load average {load:.2f}")
    return 0 if all(statistics.median(v) <= GOAL_MS for v in go_ms.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
