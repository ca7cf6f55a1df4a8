"""The web console against hostile peers: many viewers, a viewer that never reads, a thousand
idle connections. Memory stays bounded and the next cue is still carried out."""

import os
import resource
import selectors
import socket
import time
import unittest

import webstage

# Generous: catches a frame kept per change, not allocator noise. The sanitizers' builds hold
# more (shadow memory, quarantine) and run slower; CMake gives them their own figures.
MEMORY_BOUND_KIB = int(os.environ.get("LUMRA_WEB_MEMORY_BOUND_MIB", "64")) * 1024
MAX_STREAM_VIEWERS = 16  # the console's limit
MAX_WAITING = 64  # waiting viewers in all (long-polls and streams together)
MAX_WAITING_PER_ADDRESS = 16


def connect(port, source="127.0.0.1", receive_buffer=None):
    peer = socket.socket()
    if receive_buffer:
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    peer.bind((source, 0))
    peer.settimeout(10)
    peer.connect((webstage.HOST, port))
    return peer


def stream(port, **kwargs):
    viewer = connect(port, **kwargs)
    viewer.sendall(b"GET /view.mjpeg HTTP/1.1\r\nHost: localhost\r\n\r\n")
    return viewer


def closed(peer, timeout):
    """Whether the stage closes `peer` (after whatever it sent) within `timeout`."""
    peer.settimeout(timeout)
    try:
        while peer.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


class HostileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A thousand connections need more descriptors than a session's usual soft limit.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))

    def setUp(self):
        # The held viewers wait for a new frame: only this stage's own cues may paint one.
        self.display = webstage.OwnDisplay()
        self.addCleanup(self.display.close)
        self.stage = webstage.Stage({"DISPLAY": self.display.display})
        self.stage.probe()
        self.baseline = self.stage.rss_kib()
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.close()
        self.stage.close()

    def changes(self, count):
        """`count` cues that each change the whole canvas, answered OK."""
        for number in range(count):
            colour = f"{(number * 37) % 256:02x}{(number * 91) % 256:02x}40"
            self.assertEqual(self.stage.cue(f"-bgc {colour} clear"), (200, "OK"))
            self.assertEqual(self.stage.cue(f"-t 'Frame {number}' -p random -fs 64"), (200, "OK"))

    def assert_still_serving(self):
        # Carried out at all: how soon is a figure of bench/web/web-bench.py, not a test's.
        self.stage.probe()
        grown = self.stage.rss_kib() - self.baseline
        self.assertLess(grown, MEMORY_BOUND_KIB, f"resident memory grew by {grown} KiB")

    def test_many_viewers(self):
        viewers = [stream(self.stage.http_port) for _ in range(MAX_STREAM_VIEWERS)]
        self.peers += viewers
        for viewer in viewers:  # each has its first frame: all are served
            self.assertIn(b"HTTP/1.1 200", viewer.recv(4096))
        extra = stream(self.stage.http_port)
        self.peers.append(extra)
        self.assertIn(b"HTTP/1.1 503", extra.recv(4096))
        self.assertTrue(webstage.wait_until(
            lambda: self.stage.logged("the stream has 16 viewers, the most allowed"), 5))
        self.changes(20)
        self.assert_still_serving()

    def test_a_viewer_that_never_reads(self):
        viewer = stream(self.stage.http_port, receive_buffer=4096)
        self.peers.append(viewer)
        self.changes(60)
        self.assert_still_serving()
        # While frames keep coming and it reads none, its connection is closed after a while.
        deadline = time.monotonic() + 7  # beyond the console's idle time-out
        while time.monotonic() < deadline:
            self.changes(1)
        self.assertTrue(closed(viewer, 10))
        self.assertTrue(webstage.wait_until(lambda: self.stage.logged("nothing moved for 5 s"), 5))

    def test_a_thousand_idle_connections(self):
        # From four other addresses of this machine, within each address's share.
        for number in range(1000):
            self.peers.append(connect(self.stage.http_port, source=f"127.0.0.{2 + number % 4}"))
        self.assert_still_serving()
        # A page that loads now is served in full.
        status, _, body = self.stage.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"lumra-token", body)
        # Idle connections are closed after a while.
        self.assertTrue(closed(self.peers[0], 20))

    def held(self, peers, answered_at_least, timeout=15):
        """The peers the stage holds once at least `answered_at_least` of `peers` have been
        answered 503 or closed (within `timeout`, before any held one's patience ends)."""
        pending = set(peers)
        deadline = time.monotonic() + timeout
        with selectors.DefaultSelector() as watching:
            for peer in peers:
                watching.register(peer, selectors.EVENT_READ)
            while len(peers) - len(pending) < answered_at_least and time.monotonic() < deadline:
                for key, _ in watching.select(0.5):
                    try:
                        reply = key.fileobj.recv(4096)
                    except ConnectionResetError:
                        reply = b""
                    self.assertTrue(reply == b"" or reply.startswith(b"HTTP/1.1 503"), reply[:200])
                    watching.unregister(key.fileobj)
                    pending.discard(key.fileobj)
        return pending

    def test_held_long_polls_leave_room_for_the_operator(self):
        _, headers, _ = self.stage.get("/view.jpg")
        wait_for_a_change = (f"GET /view.jpg?after={headers['X-Lumra-Frame']} HTTP/1.1\r\n"
                             "Host: localhost\r\n\r\n").encode()
        # Four hosts each hold as many as they may connect: 1,024, the console's connection limit.
        holders = {}
        for number in range(2, 6):
            address = f"127.0.0.{number}"
            holders[address] = []
            for _ in range(256):
                peer = connect(self.stage.http_port, source=address)
                peer.sendall(wait_for_a_change)
                holders[address].append(peer)
            self.peers += holders[address]
        everyone = [peer for peers in holders.values() for peer in peers]
        held = self.held(everyone, len(everyone) - 4 * MAX_WAITING_PER_ADDRESS)
        self.assertEqual({address: len(held & set(peers)) for address, peers in holders.items()},
                         {address: MAX_WAITING_PER_ADDRESS for address in holders})
        self.assertTrue(self.stage.await_logged("Refusing a waiting viewer from 127.0.0."))
        # A page load finds room at once, and the operator's cue is carried out.
        status, _, body = self.stage.get("/")
        self.assertEqual((status, b"lumra-token" in body), (200, True))
        # The room is full: one more host's waits are refused too, and so is a stream. (Before
        # any cue: a cue changes the canvas, which answers the held ones and empties the room.)
        more = [connect(self.stage.http_port, source="127.0.0.6") for _ in range(8)]
        self.peers += more
        for peer in more:
            peer.sendall(wait_for_a_change)
        self.assertEqual(self.held(more, len(more)), set())
        viewer = stream(self.stage.http_port, source="127.0.0.6")
        self.peers.append(viewer)
        self.assertIn(b"HTTP/1.1 503", viewer.recv(4096))
        # And the operator's cue is carried out.
        self.assert_still_serving()

    def test_one_address_gets_its_share(self):
        peers = [connect(self.stage.http_port, source="127.0.0.9") for _ in range(300)]
        self.peers += peers
        # Beyond its share the stage closes them at once.
        self.assertTrue(closed(peers[-1], 5))
        self.assert_still_serving()


if __name__ == "__main__":
    unittest.main(verbosity=2)
