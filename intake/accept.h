#pragma once
// Taking connections from the intake's listeners: only from allowed peers, and a listener that
// fails for a while (out of descriptors or memory) rests a moment instead of spinning.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "intake/allow_list.h"
#include "intake/poller.h"

namespace lumra {

class Acceptor {
public:
    // How long a listener rests after an accept error that passes with time.
    static constexpr std::chrono::milliseconds kRest{100};

    Acceptor(Poller& poller, const AllowList& allow, RefusalLog& refusals)
        : poller(poller), allow(allow), refusals(refusals) {}

    struct Accepted {
        UniqueFd Fd;           // none: nothing waits, or the listener rests after an error
        int OutOfFiles = 0;    // EMFILE or ENFILE: room may be made and the listener tried again
        bool Refused = false;  // a peer not allowed: closed, and its refusal logged
    };
    // The next connection waiting on `listener` (watched under `tag`). One from a peer that is
    // not allowed is closed at once and its refusal logged, naming it `what`.
    Accepted Next(int listener, uint64_t tag, const char* what, IntakeClock::time_point now);
    // The listener rests after an error: not watched until kRest has passed.
    void Rest(int listener, uint64_t tag, IntakeClock::time_point now);
    // Listeners whose rest is over are watched again.
    void WakeRested(IntakeClock::time_point now);
    // When the next rest ends, if a listener rests.
    std::optional<IntakeClock::time_point> NextWake() const;

private:
    Poller& poller;
    const AllowList& allow;
    RefusalLog& refusals;
    std::map<uint64_t, std::pair<int, IntakeClock::time_point>> resting;  // tag: fd, until
};

// Connections the descriptor limit leaves room for, at most Intake::kMaxConnections.
size_t ConnectionLimit();

}  // namespace lumra
