"""The web console at the HTTP level: who may send cues, what it answers, the live view's JPEG."""

import http.client
import io
import itertools
import os
import re
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import json

from PIL import Image, ImageChops, ImageStat

import webstage

LIMIT = 64 * 1024  # a cue's body, as a text line
# Every route the console serves, and one it does not.
ROUTES = [("GET", "/"), ("GET", "/console.js"), ("GET", "/console.css"), ("GET", "/status"),
          ("GET", "/view.jpg"), ("GET", "/view.jpg?after=0"), ("GET", "/view.mjpeg"),
          ("POST", "/cue"), ("GET", "/show"), ("POST", "/go"), ("POST", "/back"),
          ("POST", "/standby"), ("GET", "/nowhere")]
# The libraries only the console links: none is mapped by a stage without it. (OpenSSL's libssl
# is the broker door's too, which the stage module links.)
CONSOLE_LIBRARIES = re.compile(r"lumra-console|microhttpd|gnutls|nettle|hogweed|p11-kit|"
                               r"tasn1|idn2|turbojpeg")


class WebConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines_port = webstage.free_port()
        # Every peer here comes from 127.0.0.1 (or the stage's own address) but for the refused one.
        cls.stage = webstage.Stage({"LUMRA_TEXT_BIND": f"{webstage.HOST}:{cls.lines_port}",
                                    "LUMRA_ALLOW": f"127.0.0.1, {webstage.HOST}"})

    @classmethod
    def tearDownClass(cls):
        cls.stage.close()

    def line_answer(self, line):
        """The text-line intake's answer to `line`, without its line end."""
        with socket.create_connection((webstage.HOST, self.lines_port), timeout=10) as peer:
            peer.sendall(line.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                answer += peer.recv(4096)
        return answer.decode().rstrip("\n")

    def test_cues_are_answered_as_text_lines_are(self):
        for line, status in [("hide", 200), ("dance", 422), ("-t 'unclosed", 422),
                             ("-s 1 hide", 422), ("# only a comment", 200)]:
            with self.subTest(line=line):
                expected = "OK" if line.startswith("#") else self.line_answer(line)
                self.assertEqual(self.stage.cue(line), (status, expected))

    def test_cues_keep_their_order_among_the_intakes(self):
        # Saves sent in turn through the console and the text-line intake, each sent once the
        # one before was answered, are carried out in that order.
        paths = [os.path.join(self.stage.dir, f"order{number}.png") for number in range(10)]
        for number, path in enumerate(paths):
            if number % 2:
                self.assertEqual(self.line_answer(f"-i {path} save"), "OK")
            else:
                self.assertEqual(self.stage.cue(f"-i {path} save"), (200, "OK"))
        self.assertTrue(webstage.wait_until(lambda: all(os.path.exists(p) for p in paths), 10))
        written = [os.stat(path).st_mtime_ns for path in paths]
        self.assertEqual(written, sorted(written))

    def test_a_cue_is_carried_out_and_logged(self):
        path = self.stage.probe()
        self.assertTrue(webstage.wait_until(lambda: self.stage.logged(path), 5))

    def test_cues_without_the_token_or_for_another_host_are_refused(self):
        token = self.stage.token
        port = self.stage.http_port
        cases = [
            ("no token", {}, 403, "a cue without the page's token"),
            ("another token", {"X-Lumra-Token": "0" * 32}, 403, "a cue with another token"),
            ("the token and more", {"X-Lumra-Token": token + "0"}, 403, "another token"),
            ("a foreign Host", {"X-Lumra-Token": token, "Host": "stage.example.com"}, 421,
             'the Host "stage.example.com" is not this machine'),
            ("a foreign Host with the port", {"X-Lumra-Token": token, "Host": f"evil.test:{port}"},
             421, "is not this machine"),
            ("a name ending like this machine's", {"X-Lumra-Token": token,
                                                   "Host": "localhost.evil.test"}, 421,
             "is not this machine"),
        ]
        refused = []
        for number, (name, headers, status, logged) in enumerate(cases):
            with self.subTest(case=name):
                path = os.path.join(self.stage.dir, f"refused{number}.png")
                refused.append(path)
                reply = self.stage.request("POST", "/cue", body=f"-i {path} save".encode(),
                                           headers=headers)
                self.assertEqual(reply[0], status)
                self.assertFalse([h for h in reply[1] if h.lower().startswith("access-control")])
                self.assertTrue(webstage.wait_until(lambda: self.stage.logged(logged), 5))
        # Cues are carried out in order: once a later one is, none of the refused ones was.
        self.stage.probe()
        self.assertEqual([path for path in refused if os.path.exists(path)], [])

    def test_a_peer_not_in_the_allow_list_is_closed_unread(self):
        path = os.path.join(self.stage.dir, "not-allowed.png")
        request = (f"POST /cue HTTP/1.1\r\nHost: localhost\r\nX-Lumra-Token: {self.stage.token}"
                   f"\r\nContent-Length: {len(path) + 8}\r\n\r\n-i {path} save").encode()
        with socket.socket() as peer:
            peer.settimeout(10)
            peer.bind(("127.0.0.2", 0))
            peer.connect((webstage.HOST, self.stage.http_port))
            try:
                peer.sendall(request)
                reply = peer.recv(4096)
            except ConnectionResetError:
                reply = b""
        self.assertEqual(reply, b"")  # closed, nothing answered
        self.assertTrue(webstage.wait_until(lambda: self.stage.logged(
            "Refusing HTTP from 127.0.0.2:"), 5))
        self.assertRegex(self.stage.logged("Refusing HTTP from 127.0.0.2:")[0],
                         r"Refusing HTTP from 127\.0\.0\.2:\d+: the address is not in LUMRA_ALLOW$")
        # Cues are carried out in order: once a later one is, the refused one was not.
        self.stage.probe()
        self.assertFalse(os.path.exists(path))

    def test_this_machines_names_are_taken(self):
        for host in ["localhost", f"localhost:{self.stage.http_port}", "127.0.0.1", "127.7.7.7:80",
                     "[::1]:8080", socket.gethostname()]:
            with self.subTest(host=host):
                self.assertEqual(self.stage.cue("# nothing", headers={"Host": host}), (200, "OK"))

    def test_the_page_embeds_the_token_and_no_cors_is_granted(self):
        status, headers, body = self.stage.get("/")
        self.assertEqual(status, 200)
        self.assertIn(f'<meta name="lumra-token" content="{self.stage.token}">', body.decode())
        self.assertNotRegex(body.decode(), r'(src|href)="(https?:)?//')  # nothing from elsewhere
        for method, path in [("OPTIONS", "/cue"), ("GET", "/cue"), ("GET", "/")]:
            with self.subTest(method=method, path=path):
                status, headers, _ = self.stage.request(
                    method, path, headers={"Origin": "http://evil.test",
                                           "Access-Control-Request-Method": "POST",
                                           "Access-Control-Request-Headers": "x-lumra-token"})
                self.assertFalse([h for h in headers if h.lower().startswith("access-control")])
                if method != "GET" or path != "/":
                    self.assertEqual(status, 405)

    def test_oversized_cues_are_refused(self):
        at_limit = "#" + "x" * (LIMIT - 1)
        self.assertEqual(self.stage.cue(at_limit), (200, "OK"))
        status, answer = self.stage.cue(at_limit + "x")
        self.assertEqual((status, answer), (413, f"ERR a line longer than {LIMIT} bytes"))
        # Without a length: the body is counted as it comes.
        connection = socket.create_connection((webstage.HOST, self.stage.http_port), timeout=10)
        with connection:
            connection.sendall(
                b"POST /cue HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
                b"X-Lumra-Token: " + self.stage.token.encode() + b"\r\n\r\n")
            piece = b"#" + b"x" * 4095
            for _ in range(LIMIT // len(piece) + 1):
                connection.sendall(b"1000\r\n" + piece + b"\r\n")
            connection.sendall(b"0\r\n\r\n")
            reply = connection.recv(65536).decode()
        self.assertTrue(reply.startswith("HTTP/1.1 413"), reply)
        self.assertTrue(
            webstage.wait_until(lambda: self.stage.logged(f"a cue longer than {LIMIT} bytes"), 5))
        # Headers beyond the server's room for them.
        status, _, _ = self.stage.request("GET", "/", headers={"X-Padding": "p" * (32 << 10)})
        self.assertIn(status, (413, 431))
        self.stage.probe()

    def test_another_sites_requests_are_refused_on_every_route(self):
        token = self.stage.token
        port = self.stage.http_port
        marked = [
            ("cross-site", {"Sec-Fetch-Site": "cross-site", "Origin": "https://evil.test"}),
            ("cross-site, no Origin", {"Sec-Fetch-Site": "cross-site"}),
            ("same site, another origin", {"Sec-Fetch-Site": "same-site",
                                           "Origin": f"http://{webstage.HOST}:{port + 1}"}),
        ]
        refused = []
        for name, headers in marked:
            for method, path in ROUTES:
                with self.subTest(case=name, path=path):
                    saved = os.path.join(self.stage.dir, f"cross{len(refused)}.png")
                    refused.append(saved)
                    status, answer, body = self.stage.request(
                        method, path, body=f"-i {saved} save".encode() if method == "POST" else None,
                        headers={**headers, "X-Lumra-Token": token})
                    self.assertEqual((status, body), (403, b"not from another site\n"))
                    self.assertEqual(answer["Cross-Origin-Resource-Policy"], "same-origin")
        self.assertTrue(webstage.wait_until(
            lambda: self.stage.logged("it comes from another site's page"), 5))
        # The console's own page, typed or bookmarked, and requests without the headers are served.
        for headers in [{"Sec-Fetch-Site": "same-origin"}, {"Sec-Fetch-Site": "none"}, {},
                        {"Sec-Fetch-Site": "same-site", "Origin": f"http://{webstage.HOST}:{port}",
                         "Host": f"{webstage.HOST}:{port}"}]:
            with self.subTest(headers=headers):
                self.assertEqual(self.stage.cue("# here", headers=headers), (200, "OK"))
                self.assertEqual(self.stage.get("/status", headers=headers)[0], 200)
        # Cues are carried out in order: once a later one is, none of the refused ones was.
        self.stage.probe()
        self.assertEqual([path for path in refused if os.path.exists(path)], [])

    def test_every_answer_keeps_to_its_origin_and_the_page_runs_only_its_own(self):
        for method, path in ROUTES + [("GET", "/view.jpg?after=99999999999")]:
            with self.subTest(path=path):
                with socket.create_connection((webstage.HOST, self.stage.http_port),
                                              timeout=10) as peer:
                    peer.sendall(f"{method} {path} HTTP/1.1\r\nHost: localhost\r\n"
                                 f"Content-Length: 0\r\n\r\n".encode())
                    head = b""
                    while b"\r\n\r\n" not in head:
                        head += peer.recv(65536)
                self.assertIn(b"\r\nCross-Origin-Resource-Policy: same-origin\r\n", head)
        status, headers, body = self.stage.get("/")
        policy = headers["Content-Security-Policy"]
        for directive in ["default-src 'none'", "script-src 'self'", "style-src 'self'",
                          "connect-src 'self'", "frame-ancestors 'none'"]:
            self.assertIn(directive, policy)
        page = body.decode()
        self.assertNotIn("<script>", page)  # nothing inline: the policy would block it
        self.assertNotIn("<style", page)
        self.assertNotRegex(page, r" on[a-z]+=")
        for path, kind in [("/console.js", "text/javascript"), ("/console.css", "text/css")]:
            self.assertIn(path, page)
            status, headers, body = self.stage.get(path)
            self.assertEqual(status, 200)
            self.assertTrue(headers["Content-Type"].startswith(kind))
            self.assertGreater(len(body), 500)

    def test_a_frame_number_from_the_future_is_answered_at_once(self):
        started = time.monotonic()
        status, headers, body = self.stage.get("/view.jpg?after=99999999999", timeout=15)
        # Well before the 20 s a wait for a change may take: the canvas as it is now.
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(status, 200)
        self.assertLessEqual(int(headers["X-Lumra-Frame"]),
                             int(json.loads(self.stage.get("/status")[2])["frame"]))
        self.assertEqual(headers["Connection"], "close")
        self.assertEqual(Image.open(io.BytesIO(body)).format, "JPEG")

    def test_the_console_module_is_mapped(self):
        # The other side of ConsoleOffTest: the check it makes finds the console when it is on.
        mapped = {path for path in self.stage.maps() if CONSOLE_LIBRARIES.search(path)}
        self.assertTrue(any("lumra-console.so" in path for path in mapped), mapped)
        self.assertTrue(any("microhttpd" in path for path in mapped), mapped)

    def test_a_cue_is_one_line(self):
        self.assertEqual(self.stage.cue("hide\r\n"), (200, "OK"))
        self.assertEqual(self.stage.cue("hide\nquit"), (422, "ERR a cue is one line"))

    def test_a_path_holding_a_nul_byte_is_refused_as_on_a_text_line(self):
        # "..<NUL>" is ".." to the system: refused before any file is looked at or written.
        path = os.path.join(self.stage.dir, "..\0", "nul-escape.png")
        expected = 'ERR a path may not hold a NUL byte: "' + path.replace("\0", "\\x00") + '"'
        for line in [f"-i '{path}'", f"-i '{path}' save", f"-t Aa -f '{path}'"]:
            with self.subTest(line=line):
                self.assertEqual(self.stage.cue(line), (422, expected))
                self.assertEqual(self.line_answer(line), expected)
        self.stage.probe()
        self.assertFalse(os.path.exists(
            os.path.join(os.path.dirname(self.stage.dir), "nul-escape.png")))

    def test_slow_requests_are_closed(self):
        port = self.stage.http_port
        with socket.create_connection((webstage.HOST, port), timeout=30) as stalled, \
                socket.create_connection((webstage.HOST, port), timeout=30) as trickling:
            stalled.sendall(b"POST /cue HTTP/1.1\r\nHost: localhost\r\n")
            # Others are served meanwhile.
            self.stage.probe()
            # One that keeps sending a byte now and then, never finishing its headers.
            started = time.monotonic()
            closed = False
            for byte in itertools.cycle(b"X-Slow: " + b"s" * 100):
                try:
                    trickling.sendall(bytes([byte]))
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                trickling.settimeout(1)
                try:
                    if trickling.recv(4096) == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                if time.monotonic() - started > 30:
                    break
            self.assertTrue(closed, "a request that trickles stays open")
            self.assertTrue(webstage.wait_until(
                lambda: self.stage.logged("its request was not whole after 10 s"), 5))
            stalled.settimeout(1)
            self.assertEqual(stalled.recv(4096), b"")  # closed after 5 s of nothing
            self.stage.probe()

    def test_the_view_is_the_canvas_as_saved(self):
        self.assertEqual(self.stage.cue("-bgc 204060 clear"), (200, "OK"))
        self.assertEqual(self.stage.cue("-t 'On air' -p center -fs 96 -fc ffcc00"), (200, "OK"))
        self.assertEqual(self.stage.cue("hide"), (200, "OK"))  # the status bar's figures change
        # The save shows the frame painted last; wait for one with the text in it.
        saved = None
        for attempt in range(100):
            path = self.stage.save(f"view{attempt}.png")
            picture = Image.open(path).convert("RGB")
            if picture.getpixel((5, 595)) == (0x20, 0x40, 0x60) and \
                    picture.getcolors(1 << 20) and len(picture.getcolors(1 << 20)) > 2:
                saved = picture
                break
        self.assertIsNotNone(saved, "the canvas never showed the cues")
        status, headers, body = self.stage.get("/view.jpg")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "image/jpeg")
        view = Image.open(io.BytesIO(body))
        self.assertEqual((view.format, view.size), ("JPEG", (800, 600)))
        difference = ImageStat.Stat(ImageChops.difference(view.convert("RGB"), saved))
        self.assertLess(max(difference.mean), 2.0, difference.mean)

    def test_the_view_waits_for_a_change(self):
        _, headers, _ = self.stage.get("/view.jpg")
        frame = int(headers["X-Lumra-Frame"])
        self.assertEqual(self.stage.cue("-bgc 102030 clear"), (200, "OK"))
        status, headers, body = self.stage.get(f"/view.jpg?after={frame}")
        self.assertEqual(status, 200)
        self.assertGreater(int(headers["X-Lumra-Frame"]), frame)
        self.assertEqual(Image.open(io.BytesIO(body)).convert("RGB").getpixel((400, 20)),
                         (0x10, 0x20, 0x30))

    def test_the_stream_sends_a_frame_per_change(self):
        with socket.create_connection((webstage.HOST, self.stage.http_port), timeout=10) as viewer:
            viewer.sendall(b"GET /view.mjpeg HTTP/1.1\r\nHost: localhost\r\n\r\n")
            received = b""

            def frames():
                return received.count(b"Content-Type: image/jpeg")

            while frames() < 1:  # the canvas as it is
                received += viewer.recv(65536)
            self.assertIn(b"multipart/x-mixed-replace; boundary=lumraframe", received)
            for number, colour in enumerate(["400000", "004000", "000040"], start=2):
                self.assertEqual(self.stage.cue(f"-bgc {colour} clear"), (200, "OK"))
                while frames() < number:
                    received += viewer.recv(65536)


class ConsoleOffTest(unittest.TestCase):
    def test_a_stage_without_the_console_maps_none_of_its_libraries(self):
        stage = webstage.Stage(console=False)
        try:
            mapped = sorted(path for path in stage.maps() if CONSOLE_LIBRARIES.search(path))
            self.assertEqual(mapped, [])
            self.assertTrue(any("lumra-stage.so" in path for path in stage.maps()))
        finally:
            stage.close()


class PasscodeTest(unittest.TestCase):
    PASSCODE = "Br!dge café 42"  # not ASCII alone, with a blank

    @classmethod
    def setUpClass(cls):
        cls.stage = webstage.Stage({"LUMRA_HTTP_PASSCODE": cls.PASSCODE})

    @classmethod
    def tearDownClass(cls):
        try:
            log = "".join(cls.stage.err)
        finally:
            cls.stage.close()
        assert cls.PASSCODE not in log, "the passcode was logged"

    def test_nothing_is_answered_without_it(self):
        sources = (f"127.0.1.{number}" for number in itertools.count(1))  # a wrong try each
        for method, path in ROUTES:
            for name, headers in [("none", {"Authorization": None}),
                                  ("a wrong one", {"Authorization": webstage.basic("bridge")}),
                                  ("not Basic", {"Authorization": "Bearer " + self.PASSCODE})]:
                with self.subTest(path=path, case=name):
                    body = b"-i x.png save" if method == "POST" else None
                    status, answer, content = self.stage.request(
                        method, path, body=body,
                        headers={**headers, "X-Lumra-Token": self.stage.token},
                        source=next(sources))
                    self.assertEqual((status, content), (401, b""))
                    self.assertEqual(answer["WWW-Authenticate"], 'Basic realm="lumra"')
                    self.assertNotIn("X-Lumra-Frame", answer)
        self.assertFalse(os.path.exists(os.path.join(self.stage.dir, "x.png")))

    def test_with_it_the_console_is_served_whatever_the_user_name(self):
        for user in ["", "operator", "stage manager"]:
            with self.subTest(user=user):
                headers = {"Authorization": webstage.basic(self.PASSCODE, user)}
                status, _, body = self.stage.get("/", headers=headers)
                self.assertEqual(status, 200)
                self.assertIn(self.stage.token.encode(), body)
                self.assertEqual(self.stage.cue("# cue", headers=headers), (200, "OK"))
        self.stage.probe()

    def test_ten_wrong_tries_from_an_address_lock_it_for_the_minute(self):
        source = "127.0.0.7"
        wrong = {"Authorization": webstage.basic(self.PASSCODE + "x")}
        right = {"Authorization": webstage.basic(self.PASSCODE)}
        self.assertEqual(self.stage.get("/status", headers=right, source=source)[0], 200)
        for attempt in range(10):
            self.assertEqual(self.stage.get("/status", headers=wrong, source=source)[0], 401,
                             attempt)
        for _ in range(5):
            status, headers, body = self.stage.get("/status", headers=right, source=source)
            self.assertEqual((status, body), (429, b""))
            self.assertEqual(headers["Cross-Origin-Resource-Policy"], "same-origin")
        # Another address is served meanwhile.
        self.assertEqual(self.stage.get("/status", headers=right)[0], 200)
        self.assertTrue(webstage.wait_until(lambda: self.stage.logged(
            f"Refusing web requests from {source} for the rest of the minute"), 5))
        self.stage.probe()
        self.assertEqual(len(self.stage.logged(f"Refusing web requests from {source}")), 1)


class HungPathTest(unittest.TestCase):
    """Cues naming a path on a file system that does not answer (a FUSE mount that hangs)."""

    MAX_SUBMITTED = 64  # console cues in hand at once
    PARSE_THREADS = 16  # threads that parse cues, those left on a hung path included, at most

    def setUp(self):
        # tools/install-deps --test installs fuse3 and python3-fusepy: missing, the test fails.
        import fusepy  # noqa: F401
        self.mount = tempfile.mkdtemp(prefix="lumra-hung-")
        self.addCleanup(os.rmdir, self.mount)
        self.fs = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "hung_mount.py"),
             self.mount], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.looked = []  # paths the file system was asked about
        self.reader = threading.Thread(target=lambda: self.looked.extend(self.fs.stdout),
                                       daemon=True)
        self.reader.start()
        self.hung = []
        try:
            if not webstage.wait_until(lambda: os.path.ismount(self.mount), 10):
                self.fail("FUSE cannot mount here")
            self.stage = webstage.Stage()
        except BaseException:
            self.release()
            raise
        self.addCleanup(self.stage.close)
        # First: a stage thread inside a call the file system has taken keeps the process from
        # ending until the call is aborted.
        self.addCleanup(self.release)

    def release(self):
        """Ends the file system: the calls waiting on it fail, and their cues are answered."""
        if self.fs.poll() is None:
            self.fs.kill()  # the kernel aborts what it waits for
            self.fs.wait()
            self.reader.join(10)
            self.fs.stdout.close()
        subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL)
        for thread in self.hung:
            thread.join(30)

    def cue_in_background(self, line):
        answers = []
        sent = {"X-Lumra-Token": self.stage.token, "Content-Type": "text/plain; charset=utf-8"}

        def send():
            # The answer comes once the file system is released.
            try:
                answers.append(self.stage.request("POST", "/cue", body=line.encode(),
                                                  headers=sent, timeout=300))
            except (http.client.RemoteDisconnected, ConnectionResetError):
                answers.append((None, {}, b""))  # closed unanswered

        thread = threading.Thread(target=send, daemon=True)
        thread.start()
        self.hung.append(thread)
        return answers

    def test_a_hung_cue_holds_neither_the_console_nor_other_cues(self):
        first = self.cue_in_background(f"-i {self.mount}/slide.png")
        self.assertEqual(self.stage.get("/status")[0], 200)
        self.assertEqual(self.stage.cue("-bgc 204060 clear"), (200, "OK"))
        # The console's cues in hand fill up with hung ones: the next is answered 503 at once.
        # A hung look is given up and its cue answered, until every parse thread is left on the
        # mount; the cues after those stay in hand.
        sent = [first] + [self.cue_in_background(f"-i {self.mount}/slide{number}.png")
                          for number in range(1, self.MAX_SUBMITTED)]
        self.assertTrue(webstage.wait_until(
            lambda: sum(1 for answers in sent if answers) >= self.PARSE_THREADS, 30))
        for number in range(self.MAX_SUBMITTED, self.MAX_SUBMITTED + self.PARSE_THREADS):
            self.cue_in_background(f"-i {self.mount}/slide{number}.png")
        busy = webstage.wait_until(self.busy_answer, 60, step=0.05)
        self.assertTrue(busy, "no cue was answered 503")
        status, headers, body = busy
        self.assertEqual((status, body), (503, b"ERR the stage is busy"))
        self.assertEqual(headers.get("Retry-After"), "1")
        self.assertTrue(webstage.wait_until(
            lambda: self.stage.logged("cues wait for the stage already"), 10))
        self.assertEqual(self.stage.get("/status")[0], 200)
        self.release()
        self.assertEqual([answer[0] for answer in first], [422])
        self.assertEqual(self.stage.cue("-bgc 102030 clear"), (200, "OK"))

    def test_a_request_held_by_a_hung_cue_ends_with_the_stage(self):
        held = self.cue_in_background(f"-i {self.mount}/slide.png")
        self.assertTrue(webstage.wait_until(lambda: "/slide.png\n" in self.looked, 30))
        self.assertEqual(self.stage.cue("quit"), (200, "OK"))
        # Answered "stopping", or closed when the server stops before it could answer.
        self.hung[-1].join(30)
        self.assertIn([answer[0] for answer in held], [[503], [None]])
        self.release()  # a stage thread inside the hung call keeps the process until then
        self.assertEqual(self.stage.process.wait(30), 0)

    def busy_answer(self):
        """The 503 answer to a cue, or None when the cue was taken: with every parse worker held
        by a hung cue, a cue taken waits too, and counts among those in hand."""
        sent = {"X-Lumra-Token": self.stage.token, "Content-Type": "text/plain; charset=utf-8"}
        try:
            reply = self.stage.request("POST", "/cue", body=b"hide", headers=sent, timeout=5)
        except TimeoutError:
            return None
        return reply if reply[0] == 503 else None


if __name__ == "__main__":
    unittest.main(verbosity=2)
