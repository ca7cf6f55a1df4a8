#pragma once
// Whether this process may call openat2: false where a system call filter (as
// tests/support/without_openat2 installs, and container runtimes do) or an old kernel hides it,
// so that the tests expect the walk that takes its place.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace lumra::test {

inline bool KernelHasOpenat2() {
    open_how how{};
    how.flags = O_RDONLY;
    long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) close(static_cast<int>(fd));
    return fd >= 0 || errno != ENOSYS;
}

}  // namespace lumra::test
