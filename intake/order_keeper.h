#pragma once
// The last step of the intake: whole records from every source, handed on (logged, then queued
// for the frame loop) in the order they arrived. Each cue takes a ticket when it arrives; a whole
// record waits here for the cues with earlier tickets that may still come: a binary record still
// arriving (at most Intake::kOrderHold) or words still being parsed (at most Intake::kParseHold).
// Records held here count against the act queue's budget; when it is used up the intake thread
// waits here, reading nothing, until the frame loop has taken some: peers wait in their sockets.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>

#include "event/event.h"
#include "intake/poller.h"

namespace lumra {

class ActQueue;

class OrderKeeper {
public:
    // `stopFd` is readable once the intake is ending: a wait for room then ends.
    OrderKeeper(ActQueue& queue, int stopFd) : queue(queue), stopFd(stopFd) {}

    // A place in the arrival order.
    uint64_t NewTicket() { return nextTicket++; }
    // Cue `ticket` has begun to arrive as a binary record, or has gone to be parsed `since`:
    // later records wait for it until it is held, ended, or its hold has passed.
    void Sending(uint64_t ticket) { sending.insert(ticket); }
    void Parsing(uint64_t ticket, IntakeClock::time_point since) { parsing.emplace(ticket, since); }
    // It brought no record (refused, cut short, or its words were not a cue).
    void Ended(uint64_t ticket);

    // Holds `record` for its turn. When the act queue has no room, first waits for the frame
    // loop to take records; false when the intake is ending meanwhile (the record is dropped).
    // `showAt`: see ActQueue::Act::ShowAt.
    bool Hold(uint64_t ticket, Event record, IntakeClock::time_point since, int64_t showAt = 0);
    // Hands on the held records whose turn has come.
    void HandOnInTurn(IntakeClock::time_point now);

    bool Holding() const { return !whole.empty(); }
    // When the intake last went back to reading after waiting for room: the time it waited is
    // not held against peers.
    IntakeClock::time_point ResumedAt() const { return resumedAt; }
    // The intake went back to reading after waiting for something else (the log's reader).
    void Resumed(IntakeClock::time_point at) { resumedAt = std::max(resumedAt, at); }

private:
    struct Whole {
        Event record;
        IntakeClock::time_point since;
        int64_t showAt;
    };

    // Whether a word cue that came before `ticket` is still being parsed and may still come.
    bool earlierParsing(uint64_t ticket, IntakeClock::time_point now) const;
    // False when the intake is ending.
    bool waitForRoom();

    ActQueue& queue;
    const int stopFd;
    uint64_t nextTicket = 0;
    std::set<uint64_t> sending;                           // binary records partly arrived
    std::map<uint64_t, IntakeClock::time_point> parsing;  // word cues with the workers, since
    std::map<uint64_t, Whole> whole;                      // records waiting for their turn
    IntakeClock::time_point resumedAt{};
};

}  // namespace lumra
