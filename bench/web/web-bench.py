#!/usr/bin/python3
"""Speed and load of the web console of a real stage, measured from outside and from a real
browser (headless Debian chromium through python3-selenium):

  - cue typed in the page to its OK shown in #answer, 200 cues (median; target under 5 ms), and
    the console's own share of it: POST /cue to its OK from Python, 500 cues;
  - a change on the stage to the page's view: from sending a cue that changes the background to
    the page's canvas showing the new colour, 100 changes (median; target under 150 ms);
  - the frame loop's processor time per frame while the stage animates, with no viewer and with
    one reader of /view.mjpeg (the main thread's own time; target at most 2 ms more), and the
    encoder's time beside it;
  - the stage's processor use, idle, with the console on and no viewer, over 10 s (under 1 %).

Usage: bench/web/web-bench.py <path of lumra>   (needs a display: run it under xvfb-run -a)
Exits non-zero when a target is missed.
"""
import os
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/web"))
import webstage  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
FRAME_RATE = 24  # the frame loop's

# In the page: types a cue, presses Enter (the form's submit) and waits for the answer.
TYPE_CUE = """
const [line, done] = arguments;
const answer = document.getElementById("answer");
answer.textContent = "";
const started = performance.now();
new MutationObserver((_, observer) => {
  if (answer.textContent === "") return;
  observer.disconnect();
  done([performance.now() - started, answer.textContent]);
}).observe(answer, { childList: true, characterData: true, subtree: true });
document.getElementById("cue").value = line;
document.getElementById("cueform").requestSubmit();
"""

# In the page: sends a cue and waits until the view's pixel at (400, 20) is the colour given.
SEE_CHANGE = """
const [line, r, g, b, done] = arguments;
const view = document.getElementById("view");
const context = view.getContext("2d", { willReadFrequently: true });
const started = performance.now();
fetch("/cue", { method: "POST", body: line,
                headers: { "X-Lumra-Token": document.querySelector('meta[name="lumra-token"]').content } });
function look() {
  const [pr, pg, pb] = context.getImageData(400, 20, 1, 1).data;
  if (Math.abs(pr - r) < 6 && Math.abs(pg - g) < 6 && Math.abs(pb - b) < 6)
    done(performance.now() - started);
  else if (performance.now() - started > 5000) done(-1);
  else setTimeout(look, 1);
}
look();
"""


def cpu_seconds(pid, tid=None):
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    with open(path) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def threads(pid):
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/comm") as comm:
            found[int(tid)] = comm.read().strip()
    return found


def browser():
    profile = tempfile.mkdtemp(prefix="lumra-bench-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(30)
    return driver


def page_figures(stage):
    driver = browser()
    try:
        driver.get(f"http://{webstage.HOST}:{stage.http_port}/")
        typed, quiet = [], []
        for number in range(200):
            elapsed, answer = driver.execute_async_script(TYPE_CUE, f"-t 'cue {number}' -p random")
            assert answer == "OK", answer
            typed.append(elapsed)
            # A comment: answered OK, nothing drawn, no frame sent; the page and server alone.
            elapsed, answer = driver.execute_async_script(TYPE_CUE, f"# cue {number}")
            assert answer == "OK", answer
            quiet.append(elapsed)
        seen = []
        for number in range(100):
            # Each colour far from the one before, so that only the new frame matches.
            colour = (40 if number % 2 else 200, number * 2, 160)
            line = f"-bgc {colour[0]:02x}{colour[1]:02x}{colour[2]:02x} clear"
            elapsed = driver.execute_async_script(SEE_CHANGE, line, *colour)
            assert elapsed >= 0, "the view never showed the change"
            seen.append(elapsed)
        return typed, quiet, seen
    finally:
        driver.quit()


def frame_loop(stage, seconds, viewer):
    """The main thread's and the whole stage's processor seconds over `seconds` of animation."""
    reading = threading.Event()
    frames = [0]
    if viewer:
        def read():
            with socket.create_connection((webstage.HOST, stage.http_port)) as peer:
                peer.sendall(b"GET /view.mjpeg HTTP/1.1\r\nHost: localhost\r\n\r\n")
                while not reading.is_set():
                    frames[0] += peer.recv(1 << 20).count(b"Content-Type: image/jpeg")
        thread = threading.Thread(target=read, daemon=True)
        thread.start()
        time.sleep(1)
    main_before = cpu_seconds(stage.process.pid, stage.process.pid)
    all_before = cpu_seconds(stage.process.pid)
    counted_before = frames[0]
    time.sleep(seconds)
    main = cpu_seconds(stage.process.pid, stage.process.pid) - main_before
    whole = cpu_seconds(stage.process.pid) - all_before
    streamed = frames[0] - counted_before
    reading.set()
    return main, whole, streamed


def posted_cues(stage, count=500):
    """Milliseconds from sending POST /cue on a kept-alive connection to its whole OK: the
    console's own share of a typed cue (the request suspended while the words are parsed on the
    intake's workers, then resumed with the answer)."""
    import http.client
    connection = http.client.HTTPConnection(webstage.HOST, stage.http_port, timeout=10)
    headers = {"X-Lumra-Token": stage.token, "Content-Type": "text/plain; charset=utf-8"}
    times = []
    for number in range(count):
        sent = time.perf_counter()
        connection.request("POST", "/cue", body=f"-bgc {number % 256:02x}2030 clear".encode(),
                           headers=headers)
        reply = connection.getresponse()
        if reply.read() != b"OK":
            raise SystemExit("a cue was not answered OK")
        times.append(1000 * (time.perf_counter() - sent))
    connection.close()
    return times


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print(f"load average {os.getloadavg()[0]:.1f}")
    os.environ["LUMRA_EXECUTABLE"] = os.path.abspath(sys.argv[1])
    ok = True

    stage = webstage.Stage()
    try:
        stage.probe()
        time.sleep(3)  # the splash fades
        before = cpu_seconds(stage.process.pid)
        time.sleep(10)
        idle = (cpu_seconds(stage.process.pid) - before) / 10 * 100
        print(f"idle, console on, no viewer: {idle:.2f} % of a core over 10 s (target < 1 %)")
        ok &= idle < 1

        posted = posted_cues(stage)
        print(f"POST /cue to its OK, kept-alive connection: median {statistics.median(posted):.2f} "
              f"ms, 90th percentile {statistics.quantiles(posted, n=10)[-1]:.2f} ms over "
              f"{len(posted)}")

        typed, quiet, seen = page_figures(stage)
        typed_median = statistics.median(typed)
        seen_median = statistics.median(seen)
        print(f"cue typed to OK: median {typed_median:.2f} ms, 90th percentile "
              f"{statistics.quantiles(typed, n=10)[-1]:.2f} ms over {len(typed)} (target < 5 ms)")
        print(f"... a comment (nothing drawn): median {statistics.median(quiet):.2f} ms")
        print(f"stage change to the page's view: median {seen_median:.1f} ms, 90th percentile "
              f"{statistics.quantiles(seen, n=10)[-1]:.1f} ms over {len(seen)} (target < 150 ms)")
        ok &= typed_median < 5 and seen_median < 150

        # A stage whose canvas changes every frame: a background cue every frame's time.
        stop = threading.Event()

        def animate():
            number = 0
            while not stop.is_set():
                stage.cue(f"-bgc {number % 256:02x}4060 clear")
                number += 1
                time.sleep(1 / FRAME_RATE)

        threading.Thread(target=animate, daemon=True).start()
        time.sleep(1)
        seconds = 10
        rows = []
        for viewer in [False, True, False, True]:
            main_cpu, whole_cpu, streamed = frame_loop(stage, seconds, viewer)
            per_frame = main_cpu / (seconds * FRAME_RATE) * 1000
            rows.append((viewer, per_frame))
            print(f"animating, {'one viewer' if viewer else 'no viewer '}: main thread "
                  f"{per_frame:.2f} ms a frame ({main_cpu / seconds * 100:.1f} % of a core), "
                  f"whole stage {whole_cpu / seconds * 100:.1f} % of a core, "
                  f"{streamed / seconds:.1f} frames/s streamed")
        without = statistics.mean(p for v, p in rows if not v)
        with_one = statistics.mean(p for v, p in rows if v)
        stop.set()
        print(f"frame loop with one viewer: +{with_one - without:.2f} ms a frame (target <= 2 ms)")
        ok &= with_one - without <= 2
    finally:
        stage.close()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
