// Whole records from every source, handed on (logged, then queued for the frame loop) in the
// order they arrived. Records held here for their turn count against the act queue's budget;
// when it is used up the intake stops reading until the frame loop has taken some.

#include <poll.h>

#include <utility>

#include "base/log.h"
#include "intake/act_queue.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

void IntakeLoop::holdWhole(uint64_t ticket, Event record, Clock::time_point since) {
    if (!queue.WaitForRoom(0ms)) {
        waitForRoom();
        if (stopping) return;
    }
    queue.Hold(record);
    whole.emplace(ticket, Whole{std::move(record), since});
}

bool IntakeLoop::earlierParsing(uint64_t ticket, Clock::time_point now) const {
    for (auto it = parsing.begin(); it != parsing.end() && it->first < ticket; ++it)
        if (now - it->second.since < Intake::kParseHold) return true;
    return false;
}

void IntakeLoop::handOnInTurn(Clock::time_point now) {
    while (!whole.empty()) {
        auto first = whole.begin();
        bool earlierSending = !sending.empty() && *sending.begin() < first->first;
        if (earlierSending && now - first->second.since < Intake::kOrderHold) return;
        if (earlierParsing(first->first, now)) return;
        Log(first->second.record.String());
        queue.PushHeld(std::move(first->second.record));
        whole.erase(first);
    }
}

// The frame loop is behind: stop reading until it has taken some records. Peers wait in their
// sockets meanwhile, and the time they wait is not held against them. Records held here for their
// turn are handed on as their turn comes (what holds them passes with time), so that the frame
// loop always has what it needs to make room.
void IntakeLoop::waitForRoom() {
    while (!queue.WaitForRoom(10ms)) {
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, 0) == 1) {
            stopping = true;
            return;
        }
        handOnInTurn(Clock::now());
    }
    Clock::time_point now = Clock::now();
    for (auto& [ticket, connection] : open) connection.lastProgress = now;
    for (auto& [tag, connection] : lines) connection.lastProgress = now;
}

}  // namespace lumra
