// Accepting connections on both listeners, within the cap on connections open at once.

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

size_t loop::ConnectionLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Intake::kMaxConnections;
    size_t files = static_cast<size_t>(limit.rlim_cur);
    size_t room = files > 2 * Intake::kReservedFiles ? files - Intake::kReservedFiles : files / 2;
    return std::clamp<size_t>(room, 1, Intake::kMaxConnections);
}

// Lets a listener rest a moment after an error that passes with time (out of descriptors or
// memory), instead of spinning on it.
void IntakeLoop::rest(int fd, uint64_t tag, Clock::time_point now) {
    epoll_event none{0, {.u64 = tag}};
    epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &none);
    resting[tag] = now + kAcceptRest;
}

// Listeners whose rest is over are watched again.
void IntakeLoop::wakeRested(Clock::time_point now) {
    for (auto it = resting.begin(); it != resting.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        // Modifying the interest reports a listener with connections still waiting.
        epoll_event interest{EPOLLIN | EPOLLET, {.u64 = it->first}};
        int fd = it->first == kListenerTag ? listener.Get() : sources.Lines.Get();
        epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, fd, &interest);
        it = resting.erase(it);
    }
}

// Closes the oldest unfinished binary connection, or else the oldest text connection; false when
// there is none.
bool IntakeLoop::makeRoom() {
    if (!open.empty()) {
        refuse(open.begin()->first, "closing the oldest unfinished connection to make room");
        return true;
    }
    if (!lines.empty()) {
        refuseLines(lines.begin()->first, "closing the oldest text connection to make room");
        return true;
    }
    return false;
}

void IntakeLoop::acceptAll(int fd, uint64_t tag, Clock::time_point now) {
    for (int taken = 0;; ++taken) {
        if (taken == Intake::kAcceptsPerTurn) {
            again.push_back(tag);  // edge-triggered: no new event for those still waiting
            return;
        }
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        int connection = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            int error = errno;
            switch (error) {
                case EAGAIN:
                    return;
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    continue;
                case EMFILE:
                case ENFILE:
                    if (makeRoom()) continue;
                    [[fallthrough]];
                default:
                    // The listener stays: whatever failed, the next connection may be taken.
                    Logf("Accepting a connection failed: %s", SystemReason(error).c_str());
                    rest(fd, tag, now);
                    return;
            }
        }
        if (!allow.Allows(reinterpret_cast<const sockaddr*>(&peer))) {
            refusals.Refused(reinterpret_cast<const sockaddr*>(&peer),
                             tag == kTextListenerTag ? "text" : "a connection", now);
            UniqueFd closed(connection);
            continue;
        }
        // Room is made only for a connection that has come: a full room closes nobody.
        if (open.size() + lines.size() >= maxConnections) makeRoom();
        if (tag == kTextListenerTag) {
            openLines(UniqueFd(connection), now);
            continue;
        }
        uint64_t ticket = nextTicket++;
        auto [entry, added] =
            open.try_emplace(ticket, Connection{UniqueFd(connection), {}, {}, now, now});
        // A client that connected, wrote and closed before a later cue was sent has its bytes
        // here already: read them now, ahead of what the later cue's peer sent. Most records
        // are whole at once and never need watching.
        readFrom(ticket, entry->second, now);
        if (!open.contains(ticket)) continue;
        epoll_event interest{EPOLLIN | EPOLLRDHUP | EPOLLET, {.u64 = ticket}};
        if (epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, connection, &interest) != 0) {
            Logf("Dropping a connection from %s: %s", PeerName(connection).c_str(),
                 SystemReason(errno).c_str());
            close(ticket);
        }
    }
}

}  // namespace lumra
