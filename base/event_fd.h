#pragma once
// The one owner of an eventfd: a counter one thread signals and another waits for in its poll set.

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace lumra {

class EventFd {
public:
    // Non-blocking and closed on exec; the error says why the kernel gave none.
    static Result<EventFd> Create();

    // Any thread: makes the descriptor readable until it is drained.
    void Signal() const;
    // Makes it unreadable again; returns how many signals came since the last drain.
    uint64_t Drain() const;
    int Fd() const { return fd.Get(); }

private:
    explicit EventFd(UniqueFd fd) : fd(std::move(fd)) {}

    UniqueFd fd;
};

}  // namespace lumra
