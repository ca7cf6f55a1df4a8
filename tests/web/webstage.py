"""A real `lumra --start` with the web console on a free port of a loopback address of the test
process's own (HOST), as the other stage tests do, for the web tests.

Run under an X display (ctest runs the suite under xvfb-run). The executable is LUMRA_EXECUTABLE.
"""

import base64
import http.client
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time


def _own_loopback_host():
    # 127.<a>.<b>.<c> from the process id and the time: never 127.0.0.1, and another test process
    # picks another one. Peers that connect to it come from 127.0.0.1 unless they bind a source.
    seed = (os.getpid() * 2654435761 ^ time.monotonic_ns()) & 0xFFFFFFFF
    return f"127.{1 + seed % 254}.{(seed >> 8) % 256}.{1 + (seed >> 16) % 254}"


HOST = _own_loopback_host()


class OwnDisplay:
    """An X server of its own (Xvfb) for one stage: on the shared display other tests' windows
    come and go, and each time the stage gets a window event, which repaints its canvas (a new
    frame for the live view)."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as announced:  # the number, once the server takes clients
            number = announced.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def close(self):
        self.process.terminate()
        self.process.wait()


def free_port():
    """A port that no address of this machine holds, as the other stage tests ask for one."""
    with socket.socket() as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


def basic(passcode, user=""):
    """An Authorization header's value for `passcode` (HTTP Basic, as `curl -u user:passcode`)."""
    return "Basic " + base64.b64encode(f"{user}:{passcode}".encode()).decode()


def wait_until(done, timeout, step=0.01):
    deadline = time.monotonic() + timeout
    while True:
        value = done()
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class Stage:
    """The stage process, its log (standard error) and standard output, gathered as they come."""

    def __init__(self, environment=None, console=True, bind=None, http_port=None):
        """`bind` and `http_port`: those of a stage that has ended, for one started in its place."""
        self.dir = tempfile.mkdtemp(prefix="lumra-web-")
        self.host = HOST
        self.bind = bind or f"{HOST}:{free_port()}"
        self.http_port = http_port or free_port()
        env = dict(os.environ, LUMRA_HTTP_BIND=f"{HOST}:{self.http_port}" if console else "")
        env.update(environment or {})
        # With a passcode, every request of these helpers carries it (any user name).
        self.authorization = {}
        if env.get("LUMRA_HTTP_PASSCODE"):
            self.authorization = {"Authorization": basic(env["LUMRA_HTTP_PASSCODE"])}
        self.env = env
        self.process = subprocess.Popen(
            [os.environ["LUMRA_EXECUTABLE"], "--start", "--bind", self.bind],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=self.dir, env=env)
        self.lock = threading.Lock()
        self.err = []
        self.out = b""
        self.readers = [threading.Thread(target=self._read_err, daemon=True),
                        threading.Thread(target=self._read_out, daemon=True)]
        for reader in self.readers:
            reader.start()
        if not console:
            if not wait_until(lambda: self.logged("Listening for commands on"), 20):
                self.close()
                raise RuntimeError("the stage did not start:\n" + "".join(self.err))
            return
        if not wait_until(lambda: self.logged("Serving the web console on"), 20):
            self.close()
            raise RuntimeError("the stage did not serve its console:\n" + "".join(self.err))
        self.token = re.search(r'name="lumra-token" content="([0-9a-f]+)"',
                               self.get("/")[2].decode()).group(1)

    def _read_err(self):
        for line in self.process.stderr:
            with self.lock:
                self.err.append(line.decode(errors="replace"))

    def _read_out(self):
        while chunk := self.process.stdout.read1(4096):
            with self.lock:
                self.out += chunk

    def await_logged(self, text, count=1, timeout=10):
        """Whether `count` log lines that contain `text` came within `timeout` seconds: a line
        reaches the log a moment after what the stage did, through its writer thread."""
        return wait_until(lambda: len(self.logged(text)) >= count, timeout)

    def logged(self, text):
        """Log lines so far that contain `text`."""
        with self.lock:
            return [line for line in self.err if text in line]

    def printed(self, text):
        with self.lock:
            return self.out.count(text.encode())

    def request(self, method, path, body=None, headers=None, timeout=10, source=None):
        """(status, headers, body) of one request on a connection of its own (from the address
        `source`, when given)."""
        connection = http.client.HTTPConnection(
            HOST, self.http_port, timeout=timeout,
            source_address=(source, 0) if source else None)
        try:
            # A header given as None is left out (the passcode's, say).
            sent = {**self.authorization, **(headers or {})}
            connection.request(method, path, body=body,
                               headers={k: v for k, v in sent.items() if v is not None})
            reply = connection.getresponse()
            return reply.status, dict(reply.getheaders()), reply.read()
        finally:
            connection.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def cue(self, line, token=None, headers=None):
        """(status, answer) of POST /cue with the page's token (or `token`)."""
        sent = {"X-Lumra-Token": self.token if token is None else token,
                "Content-Type": "text/plain; charset=utf-8"}
        sent.update(headers or {})
        status, _, body = self.request("POST", "/cue", body=line.encode(), headers=sent)
        return status, body.decode()

    def save(self, name):
        """Saves the canvas through the console as `name` in the stage's folder; its path."""
        path = os.path.join(self.dir, name)
        status, answer = self.cue(f"-i {path} save")
        assert (status, answer) == (200, "OK"), (status, answer)
        if not wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10):
            raise AssertionError(f"{path} was not written")
        # The log reaches its reader through a writer thread of the stage's, in order: once the
        # save's own line is there, so is every line logged before it.
        if not wait_until(lambda: self.logged(f"save {path}"), 10):
            raise AssertionError(f"the save of {path} was not logged")
        return path

    def probe(self):
        """Sends a save and waits until the frame loop has carried it out."""
        self.probes = getattr(self, "probes", 0) + 1
        return self.save(f"probe{self.probes}.png")

    def rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def maps(self):
        """The paths of the files the stage process maps."""
        with open(f"/proc/{self.process.pid}/maps") as maps:
            return {line.split()[5] for line in maps if len(line.split()) > 5}

    def close(self):
        """Quits the stage; fails when it does not end with status 0 (a sanitizer's finding)."""
        status = self.process.poll()  # a stage told to quit before has its status already
        if status is None:
            try:
                if self.env.get("LUMRA_HTTP_BIND"):
                    self.cue("quit")
                else:
                    subprocess.run([os.environ["LUMRA_EXECUTABLE"], "--bind", self.bind, "quit"],
                                   check=True, timeout=30, stdout=subprocess.DEVNULL)
                status = self.process.wait(30)
            except Exception:
                self.process.kill()
                self.process.wait()
        for reader in self.readers:  # the log's last lines: the readers end at the pipes' end
            reader.join(30)
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        if status != 0:
            with self.lock:
                tail = "".join(self.err[-40:])
            raise AssertionError(f"the stage ended with status {status}:\n{tail}")
