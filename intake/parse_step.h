#pragma once
// The intake's parse step: word cues from text lines, datagrams and submitted lines go to the
// workers (cue_workers.h) with their ticket and where they came from, and come back as records
// in ticket order within each batch. While kMaxWaiting cues are in hand the step is full, and
// the word sources stop reading: their peers wait in their sockets.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "event/event.h"
#include "intake/cue_workers.h"
#include "intake/order_keeper.h"
#include "intake/poller.h"

namespace lumra {

// Where a word cue came from, so that its parse's end reaches the right answer or log line.
struct CueOrigin {
    enum class Kind { Line, Datagram, Submitted } Source;
    uint64_t LineTag = 0;  // a text line's connection
    std::string Sender;    // a datagram's, for its refusal
    int64_t ShowAt = 0;    // a submitted cue's time to show (ActQueue::Act::ShowAt)
};

struct ParsedCue {
    uint64_t Ticket;
    CueOrigin Origin;
    IntakeClock::time_point Since;
    Result<std::optional<Event>> Record;  // nothing: done, with nothing to carry out
};

class ParseStep {
public:
    // Without workers (no words are taken) nothing is ever handed over.
    ParseStep(std::unique_ptr<CueWorkers> workers, OrderKeeper& keeper, ShowWords show = {})
        : workers(std::move(workers)), keeper(keeper), show(std::move(show)) {}

    bool Parses() const { return workers != nullptr; }
    // Readable while parsed cues wait to be taken.
    int ReadyFd() const { return workers->ReadyFd(); }
    // Whether the sources should stop reading for now. Cues are never refused for it: a datagram
    // already read may add its cues beyond the mark (at most Intake::kMaxCuesPerDatagram).
    bool Full() const { return inHand.size() >= CueWorkers::kMaxWaiting; }

    // Takes a ticket for the cue and hands its words to the workers. A show's words are done
    // here, with their ticket, whichever door they came by: `go` takes the standby cue and hands
    // on its words, or the record its read ahead made of them.
    uint64_t Hand(std::vector<std::string> words, CueOrigin origin, IntakeClock::time_point since);
    // Cues whose parse hangs are settled with an error (CueWorkers::SettleHung): their tickets
    // no longer hold the cues after them. At least every CueWorkers::kHungAfter.
    void SettleHung() {
        if (workers) workers->SettleHung();
    }
    // The cues parsed since the last call, oldest ticket first.
    std::vector<ParsedCue> Take();

private:
    struct InHand {
        CueOrigin origin;
        IntakeClock::time_point since;
    };

    std::unique_ptr<CueWorkers> workers;
    OrderKeeper& keeper;
    ShowWords show;
    std::map<uint64_t, InHand> inHand;
};

}  // namespace lumra
