// Whole records from every source, handed on (logged, then queued for the frame loop) in the
// order they arrived; when the act queue is full the intake stops reading until it has room.

#include <poll.h>

#include <utility>

#include "base/log.h"
#include "intake/act_queue.h"
#include "intake/intake_loop.h"

namespace lumra {

using namespace loop;

void IntakeLoop::queueWhole(Event record, Clock::time_point now) {
    whole.emplace(nextTicket++, Whole{std::move(record), now});
}

void IntakeLoop::handOnInTurn(Clock::time_point now) {
    while (!whole.empty()) {
        auto first = whole.begin();
        bool earlierSending = !sending.empty() && *sending.begin() < first->first;
        if (earlierSending && now - first->second.since < Intake::kOrderHold) return;
        if (!queue.WaitForRoom(0ms)) {
            waitForRoom();
            if (stopping) return;
            continue;
        }
        Log(first->second.record.String());
        queue.Push(std::move(first->second.record));
        whole.erase(first);
    }
}

// The frame loop is behind: stop reading until it has taken some records. Peers wait in their
// sockets meanwhile, and the time they wait is not held against them.
void IntakeLoop::waitForRoom() {
    while (!queue.WaitForRoom(100ms)) {
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, 0) == 1) {
            stopping = true;
            return;
        }
    }
    Clock::time_point now = Clock::now();
    for (auto& [ticket, connection] : open) connection.lastProgress = now;
    for (auto& [tag, connection] : lines) connection.lastProgress = now;
}

}  // namespace lumra
