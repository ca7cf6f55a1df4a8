/*
 * Keeps an epoll set and turns its events into tags to serve. Watch adds a descriptor; Rearm and
 * Quiet only modify one already added. Tags due without a new event collect in a list that Wait
 * empties ahead of the kernel's events.
 */
#include "intake/poller.h"

#include <array>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/log.h"

namespace lumra {

namespace {

// How long the loop rests after a wait that failed, instead of spinning on it.
constexpr auto kWaitRest = std::chrono::milliseconds(100);

}  // namespace

Result<Poller> Poller::Create() {
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return Failure("intake: epoll: " + SystemReason(errno));
    return Poller(std::move(epoll));
}

Result<void> Poller::Watch(int fd, uint64_t tag, uint32_t events) {
    epoll_event interest{events, {.u64 = tag}};
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, fd, &interest) != 0)
        return Failure(SystemReason(errno));
    return {};
}

void Poller::Rearm(int fd, uint64_t tag, uint32_t events) {
    epoll_event interest{events, {.u64 = tag}};
    // Modifying the entry makes the kernel check readiness anew, so bytes already waiting are
    // reported. If that fails, the tag is queued here instead.
    if (epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &interest) != 0) again.push_back(tag);
}

void Poller::Quiet(int fd, uint64_t tag) {
    epoll_event none{0, {.u64 = tag}};
    epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &none);
}

std::vector<uint64_t> Poller::Wait(std::chrono::milliseconds wait) {
    std::array<epoll_event, kEventsPerWait> events;
    if (!again.empty()) wait = std::chrono::milliseconds(0);
    int count =
        epoll_wait(epoll.Get(), events.data(), kEventsPerWait, static_cast<int>(wait.count()));
    // After an interrupted wait count is -1, so the loop below adds nothing and the leftover tags
    // are still returned.
    if (count < 0 && errno != EINTR) {
        Logf("Waiting for connections failed: %s", SystemReason(errno).c_str());
        std::this_thread::sleep_for(kWaitRest);
    }
    std::vector<uint64_t> tags = std::exchange(again, {});
    for (int i = 0; i < count; ++i) tags.push_back(events[static_cast<size_t>(i)].data.u64);
    return tags;
}

}  // namespace lumra
