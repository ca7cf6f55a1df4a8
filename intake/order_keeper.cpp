#include "intake/order_keeper.h"

#include <poll.h>

#include <utility>

#include "base/log.h"
#include "intake/act_queue.h"
#include "intake/intake.h"

namespace lumra {

using namespace std::chrono_literals;

void OrderKeeper::Ended(uint64_t ticket) {
    sending.erase(ticket);
    parsing.erase(ticket);
}

bool OrderKeeper::Hold(uint64_t ticket, Event record, IntakeClock::time_point since,
                       int64_t showAt) {
    // Still sending or parsing while it waits for room: later records keep behind it.
    if (!queue.WaitForRoom(0ms) && !waitForRoom()) return false;
    queue.Hold(record);
    whole.emplace(ticket, Whole{std::move(record), since, showAt});
    Ended(ticket);
    return true;
}

bool OrderKeeper::earlierParsing(uint64_t ticket, IntakeClock::time_point now) const {
    for (auto it = parsing.begin(); it != parsing.end() && it->first < ticket; ++it)
        if (now - it->second < Intake::kParseHold) return true;
    return false;
}

void OrderKeeper::HandOnInTurn(IntakeClock::time_point now) {
    while (!whole.empty()) {
        auto first = whole.begin();
        bool earlierSending = !sending.empty() && *sending.begin() < first->first;
        if (earlierSending && now - first->second.since < Intake::kOrderHold) return;
        if (earlierParsing(first->first, now)) return;
        Log(first->second.record.String());
        queue.PushHeld(std::move(first->second.record), first->second.showAt);
        whole.erase(first);
    }
}

// The frame loop is behind: read nothing until it has taken some records. Records held here are
// handed on as their turn comes (what holds them passes with time), so that the frame loop always
// has what it needs to make room.
bool OrderKeeper::waitForRoom() {
    while (!queue.WaitForRoom(10ms)) {
        pollfd stop{stopFd, POLLIN, 0};
        if (poll(&stop, 1, 0) == 1) return false;
        HandOnInTurn(IntakeClock::now());
    }
    resumedAt = IntakeClock::now();
    return true;
}

}  // namespace lumra
