// The intake thread's loop: wait for ready peers, give each its turn, look at the time-outs, hand
// whole records on.

#include "intake/intake_loop.h"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/log.h"

namespace lumra {

using namespace loop;

IntakeLoop::IntakeLoop(UniqueFd listener, UniqueFd epoll, int stopFd, ActQueue& queue,
                       CueSources sources, std::unique_ptr<CueWorkers> workers, AllowList allow)
    : listener(std::move(listener)),
      epoll(std::move(epoll)),
      stopFd(stopFd),
      queue(queue),
      sources(std::move(sources)),
      workers(std::move(workers)),
      allow(std::move(allow)),
      maxConnections(ConnectionLimit()) {}

void IntakeLoop::Run() {
    std::array<epoll_event, kEventsPerWait> events;
    while (!stopping) {
        Clock::time_point now = Clock::now();
        int count = epoll_wait(epoll.Get(), events.data(), kEventsPerWait,
                               static_cast<int>(nextWait(now).count()));
        if (count < 0 && errno != EINTR) {
            Logf("Waiting for connections failed: %s", SystemReason(errno).c_str());
            std::this_thread::sleep_for(kAcceptRest);
            continue;
        }
        now = Clock::now();
        // Peers with bytes left over from their last turn, then the others in the order they
        // became ready, which is the order their bytes arrived (connections and datagrams are
        // edge-triggered, so a peer's place is that of its newest bytes): a cue sent after
        // another, through any intake, is read after it.
        std::vector<uint64_t> leftOver = std::exchange(again, {});
        for (uint64_t tag : leftOver) dispatch(tag, now);
        for (int i = 0; i < count && !stopping; ++i)
            dispatch(events[static_cast<size_t>(i)].data.u64, now);
        if (stopping) break;
        wakeRested(now);
        if (now - lastSweep >= kSweepEvery) sweep(now);
        handOnInTurn(now);
    }
}

// Reports `fd` again, behind the peers already waiting, if it still has bytes: an edge-triggered
// peer is otherwise only reported when new bytes come.
void IntakeLoop::rearm(int fd, uint64_t tag) {
    uint32_t events = EPOLLIN | EPOLLET;
    if (tag != kOscTag) events |= EPOLLRDHUP;
    epoll_event interest{events, {.u64 = tag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &interest) != 0) again.push_back(tag);
}

void IntakeLoop::dispatch(uint64_t tag, Clock::time_point now) {
    if (tag == kStopTag)
        stopping = true;
    else if (tag == kListenerTag)
        acceptAll(listener.Get(), kListenerTag, now);
    else if (tag == kTextListenerTag)
        acceptAll(sources.Lines.Get(), kTextListenerTag, now);
    else if (tag == kOscTag)
        readDatagrams(now);
    else if (tag == kParsedTag)
        takeParsed(now);
    else if (tag == kSubmittedTag)
        takeSubmitted(now);
    else if (tag & kTextBit)
        serveLines(tag, now);
    else
        serve(tag, now);
}

std::chrono::milliseconds IntakeLoop::nextWait(Clock::time_point now) const {
    if (!again.empty()) return 0ms;  // peers whose turn ended with bytes left
    if (!whole.empty()) return 1ms;  // a record held for its turn
    auto until = lastSweep + kSweepEvery;
    for (const auto& [tag, end] : resting) until = std::min(until, end);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return std::clamp<std::chrono::milliseconds>(wait, 0ms, kSweepEvery);
}

}  // namespace lumra
