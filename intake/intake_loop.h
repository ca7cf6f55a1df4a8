#pragma once
// The intake thread: one epoll loop over every source, and the pipeline they feed.
//
//   sources        RecordSource    binary records, one per connection (record_source.h)
//                  LineSource      text lines and their answers (line_source.h)
//                  DatagramSource  OSC datagrams (datagram_source.h)
//                  SubmittedSource lines handed in by the web console (submitted_source.h)
//   parse step     ParseStep       words to records on the workers (parse_step.h, cue_workers.h)
//   order keeper   OrderKeeper     records held for their turn, then queued (order_keeper.h)
//
// Every cue takes a ticket from the order keeper as it arrives; binary records go to the keeper
// as soon as they are whole, word cues once parsed. The loop gives each ready peer its turn,
// makes room for connections (accept.h), sweeps the peers that stall, and resumes the word
// sources when the parse step has room again. While the process's output writer is full (its
// reader has stopped) the loop reads nothing, so that no log line is lost: peers wait in their
// sockets. Only the loop's thread touches any of it, but for SubmittedSource::Submit and Close.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/event_fd.h"
#include "base/unique_fd.h"
#include "intake/accept.h"
#include "intake/allow_list.h"
#include "intake/datagram_source.h"
#include "intake/intake.h"
#include "intake/line_source.h"
#include "intake/order_keeper.h"
#include "intake/parse_step.h"
#include "intake/poller.h"
#include "intake/record_source.h"
#include "intake/submitted_source.h"

namespace lumra {

class IntakeLoop {
public:
    // How often the time-outs are looked at.
    static constexpr std::chrono::milliseconds kSweepEvery{500};

    // Watches every source in a new epoll set; `stopFd` (readable once the intake is ending)
    // must outlive the loop.
    static Result<std::unique_ptr<IntakeLoop>> Create(UniqueFd listener, int stopFd,
                                                      ActQueue& queue, CueSources sources,
                                                      AllowList allow);
    IntakeLoop(const IntakeLoop&) = delete;
    IntakeLoop& operator=(const IntakeLoop&) = delete;

    // Until `stopFd` is readable.
    void Run();
    SubmittedSource& Submitted() { return submitted; }

private:
    IntakeLoop(Poller poller, UniqueFd listener, UniqueFd lineListener, std::optional<UniqueFd> osc,
               int stopFd, ActQueue& queue, std::unique_ptr<CueWorkers> workers, ShowWords show,
               AllowList allow, EventFd submittedWake);

    // While the output's writer is full: reads nothing, only hands held records on in their
    // turn, until it has room; false when the intake is ending meanwhile.
    bool waitForLog();
    void dispatch(uint64_t tag, IntakeClock::time_point now);
    std::chrono::milliseconds nextWait(IntakeClock::time_point now) const;
    // Takes the connections waiting on a listener, within the cap on connections open at once.
    void accept(int listener, uint64_t tag, IntakeClock::time_point now);
    // Closes the oldest unfinished binary connection, or else the oldest text connection; false
    // when there is none.
    bool makeRoom();
    // Word cues whose parse has ended: held for their turn, answered, or their refusal logged.
    void takeParsed(IntakeClock::time_point now);

    Poller poller;
    const int stopFd;
    const AllowList allow;
    RefusalLog refusals;
    UniqueFd listener;
    UniqueFd lineListener;
    OrderKeeper keeper;
    ParseStep parse;
    Acceptor acceptor;
    RecordSource records;
    LineSource lines;
    std::optional<DatagramSource> datagrams;
    SubmittedSource submitted;
    const size_t maxConnections;
    bool stopping = false;
    IntakeClock::time_point lastSweep{};
};

}  // namespace lumra
