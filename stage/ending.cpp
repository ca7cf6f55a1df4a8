#include "stage/ending.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/output_writer.h"

namespace lumra {
namespace {

std::mutex keptMutex;
std::vector<int>& kept() {
    static auto* listeners = new std::vector<int>;  // never destroyed: EndNow may run late
    return *listeners;
}

}  // namespace

void KeepListenerForEnding(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    std::lock_guard lock(keptMutex);
    kept().push_back(copy);
}

void EndBySignal() {
    FlushProcessOutput();
    std::fflush(stdout);
    std::fflush(stderr);
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    _exit(128 + SIGTERM);  // only if SIGTERM is blocked
}

void EndNow(bool bySignal) {
    {
        std::lock_guard lock(keptMutex);
        // A listening TCP socket stops listening at shutdown, even while a thread waits in
        // accept on it; closing alone would leave it to that thread.
        for (int fd : kept()) shutdown(fd, SHUT_RDWR);
    }
    // Before the descriptors go: the writer writes only to standard output and error.
    FlushProcessOutput();
    std::fflush(stdout);
    std::fflush(stderr);
    // Every socket, the window system's connection and the files the stage holds.
    if (syscall(SYS_close_range, 3U, UINT_MAX, 0U) != 0)
        for (int fd = 3; fd < 65536; ++fd) close(fd);
    if (bySignal) EndBySignal();
    _exit(0);
}

}  // namespace lumra
