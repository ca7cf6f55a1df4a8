#include "stage/ending.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "base/mutex_protected.h"
#include "base/output_writer.h"
#include "base/worker_pool.h"

namespace lumra {
namespace {

MutexProtected<std::vector<int>>& kept() {
    // Never destroyed: EndNow may run while static objects are being destroyed.
    static auto* listeners = new MutexProtected<std::vector<int>>;
    return *listeners;
}

}  // namespace

bool StopInOrder(std::vector<std::function<void()>> stops, std::chrono::milliseconds budget) {
    using Stops = std::vector<std::function<void()>>;
    // JoinWithin 0: the budget is waited for below; a stop still running after it is left.
    WorkerPool<Stops> closer({.Name = "lumra-ending"}, [](const Stops& parts) {
        for (const std::function<void()>& stop : parts) stop();
    });
    closer.TryPost(std::move(stops));
    return closer.WaitIdle(budget);
}

void KeepListenerForEnding(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return;
    kept().WithLocked([copy](std::vector<int>& fds) { fds.push_back(copy); });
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
    // A listening TCP socket stops listening at shutdown, even while a thread waits in accept
    // on it; closing alone would leave it to that thread.
    kept().WithLocked([](const std::vector<int>& fds) {
        for (int fd : fds) shutdown(fd, SHUT_RDWR);
    });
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
