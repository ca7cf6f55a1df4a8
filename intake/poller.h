#pragma once
// The intake thread's epoll set: every source's descriptors under a tag that names their owner,
// and the peers whose last turn ended with bytes still waiting, to be served again.

#include <sys/epoll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace lumra {

using IntakeClock = std::chrono::steady_clock;

// Epoll tags. Binary connections are tagged with their ticket, which counts up from 0; text
// connections with kTextBit and a number of their own.
namespace tag {
constexpr uint64_t kStop = ~uint64_t{0};
constexpr uint64_t kListener = ~uint64_t{0} - 1;
constexpr uint64_t kTextListener = ~uint64_t{0} - 2;
constexpr uint64_t kOsc = ~uint64_t{0} - 3;
constexpr uint64_t kParsed = ~uint64_t{0} - 4;
constexpr uint64_t kSubmitted = ~uint64_t{0} - 5;
constexpr uint64_t kTextBit = uint64_t{1} << 62;
}  // namespace tag

class Poller {
public:
    static constexpr int kEventsPerWait = 256;
    // What a peer's turn reads at most: kReadsPerTurn reads of kReadChunk bytes, so that one fast
    // peer cannot starve the others.
    static constexpr size_t kReadChunk = size_t{64} << 10;
    static constexpr int kReadsPerTurn = 4;

    static Result<Poller> Create();

    // Watches `fd` under `tag`; connections and datagrams are edge-triggered, so that a peer's
    // place is that of its newest bytes. The error is the system's reason alone.
    Result<void> Watch(int fd, uint64_t tag, uint32_t events = EPOLLIN | EPOLLET);
    // Reports `fd` again, behind the peers already waiting, if it still has bytes: an
    // edge-triggered peer is otherwise only reported when new bytes come.
    void Rearm(int fd, uint64_t tag, uint32_t events = EPOLLIN | EPOLLET | EPOLLRDHUP);
    // Stops reporting `fd` until it is watched again with Rearm.
    void Quiet(int fd, uint64_t tag);
    // Serves `tag` again on the next turn, first, without waiting for the kernel.
    void Again(uint64_t tag) { again.push_back(tag); }
    bool HasAgain() const { return !again.empty(); }

    // The tags to serve this turn, at most `wait` from now: those left over from the last turn,
    // then the others in the order they became ready.
    std::vector<uint64_t> Wait(std::chrono::milliseconds wait);

private:
    explicit Poller(UniqueFd epoll) : epoll(std::move(epoll)) {}

    UniqueFd epoll;
    std::vector<uint64_t> again;
};

}  // namespace lumra
