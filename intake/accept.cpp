/*
 * Accepts connections one at a time without blocking, turns away peers the allow list rejects, and
 * derives a connection limit from the process's descriptor limit. A listener whose accept fails
 * unexpectedly is silenced in the poller and kept in `resting` under its tag. It is watched again
 * only when WakeRested is called at or after the time NextWake gives.
 */
#include "intake/accept.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "intake/intake.h"

namespace lumra {

size_t ConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Intake::kMaxConnections;
    size_t files = static_cast<size_t>(limit.rlim_cur);
    // Small limits are halved instead of reduced by the reserve, so the unsigned subtraction
    // cannot wrap.
    size_t room = files > 2 * Intake::kReservedFiles ? files - Intake::kReservedFiles : files / 2;
    // A limit of 0 leaves no room, which the clamp raises to one connection.
    return std::clamp<size_t>(room, 1, Intake::kMaxConnections);
}

Acceptor::Accepted Acceptor::Next(int listener, uint64_t tag, const char* what,
                                  IntakeClock::time_point now) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        int connection = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            int error = errno;
            switch (error) {
                case EAGAIN:
                    return {};
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    // Only this call or this one connection failed; others may still wait, and an
                    // edge-triggered listener is not reported again for those.
                    continue;
                case EMFILE:
                case ENFILE:
                    // Unlike the errors below, this one starts no rest: the listener stays
                    // watched, and calling Rest is left to the caller.
                    return {UniqueFd(), error, false};
                default:
                    // The listener stays: whatever failed, the next connection may be taken.
                    Logf("Accepting a connection failed: %s", SystemReason(error).c_str());
                    Rest(listener, tag, now);
                    return {};
            }
        }
        const auto* address = reinterpret_cast<const sockaddr*>(&peer);
        if (!allow.Allows(address)) {
            refusals.Refused(address, what, now);
            UniqueFd closed(connection);
            return {UniqueFd(), 0, true};
        }
        return {UniqueFd(connection), 0, false};
    }
}

void Acceptor::Rest(int listener, uint64_t tag, IntakeClock::time_point now) {
    poller.Quiet(listener, tag);
    // A second rest under the same tag replaces the first, so the newer end time counts.
    resting[tag] = {listener, now + kRest};
}

void Acceptor::WakeRested(IntakeClock::time_point now) {
    for (auto it = resting.begin(); it != resting.end();) {
        if (now < it->second.second) {
            ++it;
            continue;
        }
        // Modifying the interest reports a listener with connections still waiting.
        poller.Rearm(it->second.first, it->first, EPOLLIN | EPOLLET);
        it = resting.erase(it);
    }
}

std::optional<IntakeClock::time_point> Acceptor::NextWake() const {
    std::optional<IntakeClock::time_point> next;
    for (const auto& [tag, rest] : resting)
        if (!next || rest.second < *next) next = rest.second;
    return next;
}

}  // namespace lumra
