"""A FUSE file system whose one file, hung.png, does not answer: looking it up waits until the
release file (the second argument) exists, or a minute, and then finds nothing. Like a network
mount whose server has gone away. Says "waiting <name>" on standard output as a lookup starts.

Usage: hung_fs.py MOUNTPOINT RELEASE_FILE
"""
import errno
import os
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class Hung(Operations):
    def __init__(self, release):
        self.release = release

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/hung.png":
            print("waiting " + path, flush=True)
            deadline = time.monotonic() + 60
            while not os.path.exists(self.release) and time.monotonic() < deadline:
                time.sleep(0.01)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", ".."]


if __name__ == "__main__":
    FUSE(Hung(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, allow_other=False)
