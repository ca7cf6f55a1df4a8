"""A file system that does not answer, as a network mount whose server has gone: mounted with
FUSE (Debian's fuse3 and python3-fusepy) at the folder given, its root can be listed but every
look at a name inside waits until this process is ended, its path printed on standard output. Ending it aborts the waiting calls
(the kernel answers them "not connected"); the caller then unmounts the folder.
"""

import errno
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations


class Hung(Operations):
    def getattr(self, path, fh=None):
        if path == "/":
            now = time.time()
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2,
                    "st_atime": now, "st_mtime": now, "st_ctime": now}
        print(path, flush=True)  # the test knows the call has come
        threading.Event().wait()  # never answers
        raise FuseOSError(errno.EIO)

    def readdir(self, path, fh):
        return [".", ".."]


if __name__ == "__main__":
    FUSE(Hung(), sys.argv[1], foreground=True, nothreads=False, allow_other=True)
