"""The show through the console at the HTTP level: GET /show, POST /go, /back and /standby, the
status's show, and the standby cue's picture read before its GO; the console's GO and a text
line's taken in one order; GOs still coming in while the stage quits."""

import ctypes
import http.client
import json
import os
import re
import socket
import struct
import tempfile
import threading
import unittest

from PIL import Image

import webstage

IN_ACCESS = 0x1  # inotify: a file was read


def shows(stage, colour, at=(400, 300)):
    """Whether the canvas comes to show `colour` at `at`: a save shows the frame painted last, so
    saves are taken until one does."""
    for _ in range(100):
        if Image.open(stage.probe()).convert("RGB").getpixel(at) == colour:
            return True
    return False


def make_show(folder, lines):
    path = os.path.join(folder, "show.txt")
    with open(path, "w") as show:
        show.write("\n".join(lines) + "\n")
    return path


class FileReads:
    """Counts the reads of one file (inotify), whoever makes them."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0
        assert self.libc.inotify_add_watch(self.fd, path.encode(), IN_ACCESS) >= 0

    def take(self):
        """The reads since the last call."""
        reads = 0
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                return reads
            at = 0
            while at < len(chunk):
                _, mask, _, length = struct.unpack_from("iIII", chunk, at)
                reads += bool(mask & IN_ACCESS)
                at += 16 + length

    def close(self):
        os.close(self.fd)


class ShowDoorTest(unittest.TestCase):
    """One stage whose show is driven through each route; each test leaves standby on cue 0."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="lumra-show-")
        Image.new("RGB", (200, 150), (255, 0, 0)).save(os.path.join(cls.folder, "red.png"))
        cls.show = make_show(cls.folder, [
            "# a show for the console's routes",
            "-bgc 102030 clear   # Dark",
            "-i red.png -p center   # Red <b>x</b>",
            "-t 'unclosed",
            "-bgc 000000 clear",
        ])
        cls.stage = webstage.Stage({"LUMRA_SHOW": cls.show})

    @classmethod
    def tearDownClass(cls):
        cls.stage.close()

    def setUp(self):
        self.assertEqual(self.post("/standby", "0"), (200, "OK"))

    def post(self, path, body="", token=None):
        sent = {"X-Lumra-Token": self.stage.token if token is None else token,
                "Content-Type": "text/plain; charset=utf-8"}
        if token == "":
            del sent["X-Lumra-Token"]
        status, _, answer = self.stage.request("POST", path, body=body.encode(), headers=sent)
        return status, answer.decode()

    def show_now(self):
        status, headers, body = self.stage.get("/show")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        return json.loads(body)

    def standby(self):
        return self.show_now()["standby"]


    def test_the_show_is_listed_with_its_names_words_and_errors(self):
        self.assertEqual(self.show_now(), {
            "file": self.show,
            "cues": [
                {"name": "Dark", "words": "-bgc 102030 clear", "error": None},
                {"name": "Red <b>x</b>", "words": "-i red.png -p center", "error": None},
                {"name": "-t 'unclosed", "words": "-t 'unclosed",
                 "error": "unterminated single quote"},
                {"name": "-bgc 000000 clear", "words": "-bgc 000000 clear", "error": None},
            ],
            "standby": 0})
        status, _, body = self.stage.get("/status")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["show"],
                         {"file": self.show, "standby": 0, "name": "Dark", "left": 4})

    def test_go_back_and_standby_move_through_the_show(self):
        self.assertEqual(self.post("/go"), (200, "OK"))
        self.assertTrue(shows(self.stage, (0x10, 0x20, 0x30)))
        self.assertEqual(self.post("/go"), (200, "OK"))
        self.assertTrue(shows(self.stage, (255, 0, 0)))
        self.assertTrue(self.stage.await_logged("GO cue 1 (cues 0 to 3): Red <b>x</b>"))
        # A broken cue answers its error and is passed.
        self.assertEqual(self.post("/go"), (422, "ERR unterminated single quote"))
        self.assertEqual(self.standby(), 3)
        self.assertEqual(self.post("/back"), (200, "OK"))
        self.assertEqual(self.standby(), 2)
        self.assertEqual(self.post("/standby", "3\n"), (200, "OK"))
        self.assertEqual(self.post("/go"), (200, "OK"))
        # The end: GO changes nothing.
        self.assertEqual(self.standby(), None)
        self.assertEqual(self.post("/go"), (422, "ERR the show has ended"))
        self.assertTrue(shows(self.stage, (0, 0, 0)))
        status, _, body = self.stage.get("/status")
        self.assertEqual(json.loads(body)["show"],
                         {"file": self.show, "standby": None, "name": None, "left": 0})
        # Back from the end: the last cue.
        self.assertEqual(self.post("/back"), (200, "OK"))
        self.assertEqual(self.standby(), 3)

    def test_a_standby_that_names_no_cue_is_refused(self):
        self.assertEqual(self.post("/standby", "2"), (200, "OK"))
        for body, answer in [("4", "ERR no cue 4: the show has 4 cues, from 0"),
                             ("99999999999999999999999", None), ("-1", None), ("", None),
                             ("1 2", None), ("x", None), ("1" * 40, None)]:
            with self.subTest(body=body):
                status, text = self.post("/standby", body)
                if answer is None and len(body) <= 20:
                    self.assertTrue(text.startswith("ERR "), text)
                    self.assertEqual(status, 422)
                elif answer is None:
                    self.assertEqual((status, text), (413, "ERR a body longer than 20 bytes"))
                else:
                    self.assertEqual((status, text), (422, answer))
                self.assertEqual(self.standby(), 2)

    def test_actions_without_the_token_are_refused(self):
        for path in ["/go", "/back", "/standby"]:
            for token in ["", "0" * 32]:
                with self.subTest(path=path, token=token):
                    self.assertEqual(self.post(path, "1", token=token),
                                     (403, "no or another token\n"))
                    self.assertEqual(self.standby(), 0)
        self.assertTrue(self.stage.await_logged("a show's action without the page's token"))
        # And the wrong methods.
        self.assertEqual(self.stage.request("GET", "/go")[0], 405)
        self.assertEqual(self.stage.request("POST", "/show", headers={
            "X-Lumra-Token": self.stage.token})[0], 405)


class NoShowTest(unittest.TestCase):
    def test_without_a_show_the_routes_say_so(self):
        stage = webstage.Stage()
        try:
            self.assertEqual(stage.get("/show")[0::2], (404, b"no show is loaded\n"))
            status, _, body = stage.request("POST", "/go", headers={"X-Lumra-Token": stage.token})
            self.assertEqual((status, body), (404, b"ERR no show is loaded"))
            self.assertIsNone(json.loads(stage.get("/status")[2])["show"])
        finally:
            stage.close()


class ReadyAheadTest(unittest.TestCase):
    def test_the_standby_picture_is_read_before_its_go_and_again_once_changed(self):
        folder = tempfile.mkdtemp(prefix="lumra-show-")
        big = os.path.join(folder, "big.png")
        Image.new("RGB", (4000, 3000), (0, 0, 255)).save(big)
        show = make_show(folder, ["-bgc 000000 clear  # Start", "-i big.png -p center  # Big",
                                  "-bgc 000000 clear  # After"])
        reads = FileReads(big)
        stage = webstage.Stage({"LUMRA_SHOW": show})
        try:
            def post(path, body=""):
                status, _, answer = stage.request("POST", path, body=body.encode(),
                                                  headers={"X-Lumra-Token": stage.token})
                return status, answer.decode()

            def ready(times):
                return webstage.wait_until(
                    lambda: len(stage.logged("Standby cue ready: Big")) >= times, 60)

            self.assertEqual(post("/go"), (200, "OK"))
            self.assertTrue(ready(1))
            self.assertGreater(reads.take(), 0)  # read on standby
            self.assertEqual(post("/go"), (200, "OK"))
            self.assertTrue(shows(stage, (0, 0, 255)))
            self.assertEqual(reads.take(), 0)  # and not again on GO
            # Changed on disk after it was made ready: read again.
            self.assertEqual(post("/standby", "1"), (200, "OK"))
            self.assertTrue(ready(2))
            reads.take()
            Image.new("RGB", (4000, 3000), (0, 255, 0)).save(big)
            self.assertEqual(post("/go"), (200, "OK"))
            self.assertTrue(shows(stage, (0, 255, 0)))
            self.assertGreater(reads.take(), 0)
        finally:
            reads.close()
            stage.close()


class TextLines:
    """A text-line connection to a stage started with LUMRA_TEXT_BIND at `port`."""

    def __init__(self, port):
        self.peer = socket.create_connection((webstage.HOST, port), timeout=20)
        self.replies = self.peer.makefile("rb")

    def say(self, line):
        self.peer.sendall(line.encode() + b"\n")
        return self.replies.readline().decode().rstrip("\r\n")

    def close(self):
        self.replies.close()
        self.peer.close()


def show_stage(folder, lines, text_port=None):
    """A stage running the show `lines` (in `folder`), with text lines at `text_port` if given."""
    environment = {"LUMRA_SHOW": make_show(folder, lines)}
    if text_port:
        environment["LUMRA_TEXT_BIND"] = f"{webstage.HOST}:{text_port}"
    return webstage.Stage(environment)


class OneOrderTest(unittest.TestCase):
    """Every door hands the same word to the intake, which takes the standby cue in the word's
    turn: GOs said at the same moment by the console and by a text line are carried out in the
    list's order, each cue once."""

    def test_gos_from_the_console_and_a_text_line_at_once_keep_the_lists_order(self):
        folder = tempfile.mkdtemp(prefix="lumra-show-")
        # A picture each, so that each cue's record names its own file in the log.
        for index in range(60):
            Image.new("RGB", (4, 4), (index, 0, 0)).save(os.path.join(folder, f"c{index:02}.png"))
        port = webstage.free_port()
        stage = show_stage(folder, [f"-i c{index:02}.png -x {index}  # Cue {index}"
                                    for index in range(60)], port)
        lines = TextLines(port)
        console = http.client.HTTPConnection(webstage.HOST, stage.http_port, timeout=20)
        try:
            both = threading.Barrier(2, timeout=20)
            answers = []

            def post_go():
                both.wait()
                console.request("POST", "/go", headers={"X-Lumra-Token": stage.token})
                reply = console.getresponse()
                answers.append((reply.status, reply.read().decode()))

            for _ in range(30):
                poster = threading.Thread(target=post_go)
                poster.start()
                both.wait()
                said = lines.say("go")
                poster.join()
                self.assertEqual(said, "OK")
            self.assertEqual(answers, [(200, "OK")] * 30)

            carried = re.compile(re.escape(folder) + r"/c(\d\d)\.png$")

            def carried_out():
                return [int(found.group(1)) for line in stage.logged(".png")
                        if (found := carried.search(line.rstrip()))
                        and not line.startswith("Standby")]

            webstage.wait_until(lambda: len(carried_out()) >= 60, 30)
            self.assertEqual(carried_out(), list(range(60)))
            self.assertEqual(len(stage.logged("GO cue ")), 60)
            self.assertEqual(self.standby(stage), None)
        finally:
            console.close()
            lines.close()
            stage.close()

    @staticmethod
    def standby(stage):
        return json.loads(stage.get("/show")[2])["standby"]


class WordGoReadsAheadTest(unittest.TestCase):
    def test_after_a_text_lines_go_the_next_standby_cue_is_read_ahead(self):
        folder = tempfile.mkdtemp(prefix="lumra-show-")
        Image.new("RGB", (400, 300), (0, 0, 255)).save(os.path.join(folder, "big.png"))
        port = webstage.free_port()
        stage = show_stage(folder, ["-bgc 000000 clear  # Start", "-i big.png -p center  # Big",
                                    "-bgc 000000 clear  # After"], port)
        lines = TextLines(port)
        try:
            self.assertEqual(lines.say("go"), "OK")
            self.assertTrue(webstage.wait_until(
                lambda: stage.logged("Standby cue ready: Big"), 30), "".join(stage.err))
            # And after the text line's standby and back too.
            self.assertEqual(lines.say("standby 2"), "OK")
            self.assertEqual(lines.say("standby 1"), "OK")
            self.assertTrue(webstage.wait_until(
                lambda: len(stage.logged("Standby cue ready: Big")) >= 2, 30))
            self.assertTrue(shows(stage, (0, 0, 0)))
            self.assertEqual(lines.say("go"), "OK")
            self.assertTrue(shows(stage, (0, 0, 255)))
            self.assertEqual(lines.say("back"), "OK")
            self.assertTrue(webstage.wait_until(
                lambda: len(stage.logged("Standby cue ready: Big")) >= 3, 30))
        finally:
            lines.close()
            stage.close()


class QuitWhileGoingTest(unittest.TestCase):
    def test_a_flood_of_gos_while_the_stage_quits_ends_it_cleanly(self):
        folder = tempfile.mkdtemp(prefix="lumra-show-")
        stage = show_stage(folder, [f"-bgc 0000{index % 100:02} clear  # Dark {index}"
                                    for index in range(4000)])
        flooding = threading.Event()
        flooding.set()

        def flood():
            while flooding.is_set():
                try:
                    connection = http.client.HTTPConnection(webstage.HOST, stage.http_port,
                                                            timeout=5)
                    for _ in range(50):
                        connection.request("POST", "/go", headers={"X-Lumra-Token": stage.token})
                        connection.getresponse().read()
                    connection.close()
                except OSError:
                    pass  # the stage is going or gone
                except http.client.HTTPException:
                    pass

        floods = [threading.Thread(target=flood) for _ in range(4)]
        for thread in floods:
            thread.start()
        try:
            self.assertTrue(webstage.wait_until(lambda: len(stage.logged("GO cue ")) >= 100, 30))
        finally:
            try:
                stage.close()  # quit while the GOs keep coming; fails unless status 0
            finally:
                flooding.clear()
                for thread in floods:
                    thread.join()


if __name__ == "__main__":
    unittest.main()
