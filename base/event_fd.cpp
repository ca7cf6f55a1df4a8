#include "base/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lumra {

Result<EventFd> EventFd::Create() {
    UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd) return Failure("eventfd: " + SystemReason(errno));
    return EventFd(std::move(fd));
}

void EventFd::Signal() const {
    uint64_t one = 1;
    // Fails only when the counter is about to overflow, and then it is readable anyway.
    [[maybe_unused]] ssize_t written = write(fd.Get(), &one, sizeof one);
}

uint64_t EventFd::Drain() const {
    uint64_t count = 0;
    if (read(fd.Get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
}

}  // namespace lumra
