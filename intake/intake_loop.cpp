/*
 * Builds the intake thread's epoll set and turns each ready tag into a call on the source that
 * owns it. Words go through the parse step and come back in takeParsed, where their records join
 * the order keeper under the ticket they took on arrival. A turn of Run waits for log room, waits
 * on epoll, dispatches, sweeps when a sweep is due and hands on what has its turn. When a source
 * or the keeper reports that it cannot go on, `stopping` is set and the loop ends.
 */
#include "intake/intake_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "base/output_writer.h"
#include "base/path_text.h"

namespace lumra {

namespace {

// Keeps the flags already set and adds O_NONBLOCK. A listener is accepted from until nothing is
// waiting, and on a blocking one that last call would hold the whole loop.
Result<void> nonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return Failure("intake: " + SystemReason(errno));
    return {};
}

Result<void> watch(Poller& poller, int fd, uint64_t tag, uint32_t events) {
    if (Result<void> watched = poller.Watch(fd, tag, events); !watched)
        return Failure("intake: epoll: " + watched.error().text);
    return {};
}

}  // namespace

Result<std::unique_ptr<IntakeLoop>> IntakeLoop::Create(UniqueFd listener, int stopFd,
                                                       ActQueue& queue, CueSources sources,
                                                       AllowList allow) {
    Poller poller = LUMRA_TRY(Poller::Create());
    // Watched without EPOLLET, so the stop is reported by every wait for as long as the descriptor
    // stays readable.
    LUMRA_TRY(watch(poller, stopFd, tag::kStop, EPOLLIN));
    LUMRA_TRY(nonBlocking(listener.Get()));
    LUMRA_TRY(watch(poller, listener.Get(), tag::kListener, EPOLLIN | EPOLLET));
    if (sources.Lines) {
        LUMRA_TRY(nonBlocking(sources.Lines.Get()));
        LUMRA_TRY(watch(poller, sources.Lines.Get(), tag::kTextListener, EPOLLIN | EPOLLET));
    }
    std::optional<UniqueFd> osc;
    if (sources.Osc) {
        LUMRA_TRY(nonBlocking(sources.Osc.Get()));
        LUMRA_TRY(watch(poller, sources.Osc.Get(), tag::kOsc, EPOLLIN | EPOLLET));
        osc = std::move(sources.Osc);
    }
    // Console cues are words too: the workers run whenever words can be parsed.
    std::unique_ptr<CueWorkers> workers;
    if (sources.Parse) {
        workers = LUMRA_TRY(CueWorkers::Start(sources.Parse, sources.ParseHungAfter));
        LUMRA_TRY(watch(poller, workers->ReadyFd(), tag::kParsed, EPOLLIN | EPOLLET));
    }
    EventFd submittedWake = LUMRA_TRY(EventFd::Create());
    LUMRA_TRY(watch(poller, submittedWake.Fd(), tag::kSubmitted, EPOLLIN));
    return std::unique_ptr<IntakeLoop>(
        new IntakeLoop(std::move(poller), std::move(listener), std::move(sources.Lines),
                       std::move(osc), stopFd, queue, std::move(workers), std::move(sources.Show),
                       std::move(allow), std::move(submittedWake)));
}

// The parameters are moved into members of the same names, so later initialisers use
// `this->poller` and `this->allow`. Members are built in the order the header declares them:
// `poller` and `keeper` must stay ahead of the sources and the parse step that are handed them.
IntakeLoop::IntakeLoop(Poller poller, UniqueFd listener, UniqueFd lineListener,
                       std::optional<UniqueFd> osc, int stopFd, ActQueue& queue,
                       std::unique_ptr<CueWorkers> workers, ShowWords show, AllowList allow,
                       EventFd submittedWake)
    : poller(std::move(poller)),
      stopFd(stopFd),
      allow(std::move(allow)),
      listener(std::move(listener)),
      lineListener(std::move(lineListener)),
      keeper(queue, stopFd),
      parse(std::move(workers), keeper, std::move(show)),
      acceptor(this->poller, this->allow, refusals),
      records(this->poller, keeper),
      lines(this->poller, parse),
      submitted(std::move(submittedWake), parse),
      maxConnections(ConnectionLimit()) {
    // The kOsc tag is watched only when `osc` is set, so dispatch meets it only when `datagrams`
    // exists.
    if (osc) datagrams.emplace(std::move(*osc), this->poller, parse, this->allow, refusals);
}

void IntakeLoop::Run() {
    while (!stopping) {
        if (!waitForLog()) break;
        // Peers with bytes left over from their last turn, then the others in the order they
        // became ready, which is the order their bytes arrived (connections and datagrams are
        // edge-triggered, so a peer's place is that of its newest bytes): a cue sent after
        // another, through any intake, is read after it.
        std::vector<uint64_t> ready = poller.Wait(nextWait(IntakeClock::now()));
        IntakeClock::time_point now = IntakeClock::now();
        for (uint64_t tag : ready) {
            // A stop seen earlier in this batch leaves the remaining ready peers unread.
            if (stopping) break;
            dispatch(tag, now);
        }
        if (stopping) break;
        acceptor.WakeRested(now);
        if (now - lastSweep >= kSweepEvery) {
            lastSweep = now;
            records.Sweep(now);
            lines.Sweep(now, keeper.ResumedAt());
            parse.SettleHung();
        }
        keeper.HandOnInTurn(now);
    }
}

// The fixed tags are compared whole before the kTextBit test; a tag that matches none of these
// belongs to a binary connection.
void IntakeLoop::dispatch(uint64_t tag, IntakeClock::time_point now) {
    if (tag == tag::kStop)
        stopping = true;
    else if (tag == tag::kListener)
        accept(listener.Get(), tag, now);
    else if (tag == tag::kTextListener)
        accept(lineListener.Get(), tag, now);
    else if (tag == tag::kOsc)
        datagrams->Serve(now);
    else if (tag == tag::kParsed)
        takeParsed(now);
    else if (tag == tag::kSubmitted)
        submitted.Serve(now);
    else if (tag & tag::kTextBit)
        lines.Serve(tag, now);
    else if (!records.Serve(tag, now))
        stopping = true;
}

bool IntakeLoop::waitForLog() {
    OutputWriter* output = ProcessOutput();
    if (output == nullptr || output->HasRoom()) return true;
    pollfd wake[2] = {{stopFd, POLLIN, 0}, {output->RoomFd(), POLLIN, 0}};
    for (;;) {
        // Drained before the look, so that room made after it still wakes the poll.
        uint64_t signals = 0;
        [[maybe_unused]] ssize_t drained = read(output->RoomFd(), &signals, sizeof signals);
        // Looked at again after the drain: a signal just swallowed may have announced the very
        // room waited for.
        if (output->HasRoom()) break;
        // A record held for its turn is handed on when its turn comes.
        auto wait = keeper.Holding() ? std::chrono::milliseconds(1) : kSweepEvery;
        poll(wake, 2, static_cast<int>(wait.count()));
        if (wake[0].revents != 0) {
            stopping = true;
            return false;
        }
        keeper.HandOnInTurn(IntakeClock::now());
    }
    // Reached only after a pause. The sweep counts a text line's stall from this moment if it is
    // later than the last byte: with a byte at 10 s and reading resumed at 20 s, the 5 s limit
    // runs out at 25 s, not 15 s.
    keeper.Resumed(IntakeClock::now());
    return true;
}

std::chrono::milliseconds IntakeLoop::nextWait(IntakeClock::time_point now) const {
    using std::chrono::milliseconds;
    if (keeper.Holding()) return milliseconds(1);  // a record held for its turn
    auto until = lastSweep + kSweepEvery;
    if (auto rested = acceptor.NextWake()) until = std::min(until, *rested);
    // Rounded up so that the loop does not wake just short of the deadline and spin on zero waits:
    // 299.4 ms left gives 300. An overdue deadline comes out negative and is clamped to 0, since
    // epoll takes a negative time-out as no limit.
    auto wait = std::chrono::ceil<milliseconds>(until - now);
    return std::clamp<milliseconds>(wait, milliseconds(0), kSweepEvery);
}

void IntakeLoop::accept(int fd, uint64_t tag, IntakeClock::time_point now) {
    const char* what = tag == tag::kTextListener ? "text" : "a connection";
    // `taken` counts every pass, including refused peers and retries after making room, so one
    // turn stays bounded even when no connection is opened.
    for (int taken = 0;; ++taken) {
        if (taken == Intake::kAcceptsPerTurn) {
            poller.Again(tag);  // edge-triggered: no new event for those still waiting
            return;
        }
        Acceptor::Accepted next = acceptor.Next(fd, tag, what, now);
        if (next.OutOfFiles != 0) {
            // Closing a connection frees a descriptor, so the accept is tried again. With nothing
            // left to close, the listener rests until WakeRested takes it up in a later turn of
            // Run.
            if (makeRoom()) continue;
            Logf("Accepting a connection failed: %s", SystemReason(next.OutOfFiles).c_str());
            acceptor.Rest(fd, tag, now);
            return;
        }
        if (next.Refused) continue;
        if (!next.Fd) return;
        // Room is made only for a connection that has come: a full room closes nobody.
        if (records.Count() + lines.Count() >= maxConnections) makeRoom();
        if (tag == tag::kTextListener) {
            lines.Open(std::move(next.Fd), now);
        } else if (!records.Open(std::move(next.Fd), now)) {
            stopping = true;
            return;
        }
    }
}

// A text connection closed here loses the answers it is still owed, but cues it has already handed
// to the parse step are still carried on.
bool IntakeLoop::makeRoom() {
    return records.RefuseOldest() || lines.RefuseOldest();
}

void IntakeLoop::takeParsed(IntakeClock::time_point now) {
    for (ParsedCue& cue : parse.Take()) {
        // Three outcomes: an error answers "ERR" and its reason, a result without a record answers
        // "OK" and queues nothing, and a record answers "OK" and is held. The text is made before
        // the record is moved out below.
        std::string answer = cue.Record ? "OK" : "ERR " + cue.Record.error().text;
        // A ticket without a record must still be ended, or the cues behind it would go on waiting
        // for it.
        if (!cue.Record || !*cue.Record)
            keeper.Ended(cue.Ticket);
        else if (!keeper.Hold(cue.Ticket, std::move(**cue.Record), cue.Since, cue.Origin.ShowAt)) {
            stopping = true;
            return;
        }
        switch (cue.Origin.Source) {
            case CueOrigin::Kind::Line:
                // The connection may have closed during the parse; Answer then finds no such tag
                // and drops the text.
                lines.Answer(cue.Origin.LineTag, cue.Ticket, std::move(answer));
                break;
            case CueOrigin::Kind::Datagram:
                if (!cue.Record)
                    Logf("Refusing OSC from %s: %s", cue.Origin.Sender.c_str(),
                         CutForLog(cue.Record.error().text).c_str());
                break;
            case CueOrigin::Kind::Submitted:
                submitted.Answer(cue.Ticket, std::move(answer));
                break;
        }
    }
    // Checked after the whole batch is taken. lines.Resume reads nothing itself: it only marks the
    // connections to be served again, and any that finds the parse step full once more goes back
    // to waiting.
    if (!parse.Full()) {
        // Those that waited for room, in the order they began to wait.
        lines.Resume(now);
        if (datagrams) datagrams->Resume();
        submitted.Resume();
    }
    keeper.HandOnInTurn(now);
}

}  // namespace lumra
