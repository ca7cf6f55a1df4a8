#pragma once
// The stage's receiving end: one thread that accepts connections, gathers each one's record in
// memory, decodes it once it is whole and hands it on (logged, then queued for the frame loop) in
// the order the connections were accepted. Cues may also come as words: text lines over TCP and
// OSC messages over UDP, taken in the same order and queued the same way. Every peer meets the
// limits below where its bytes come in; what goes over is refused with one log line, and the intake
// goes on.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/event_fd.h"
#include "event/cue_words.h"
#include "event/event.h"
#include "event/net.h"
#include "intake/address.h"
#include "intake/allow_list.h"
#include "intake/cue_workers.h"

namespace lumra {

class ActQueue;
class IntakeLoop;

// Where cues come from as words, besides binary records; each one optional.
struct CueSources {
    UniqueFd Osc;    // a bound UDP socket for OSC messages to /lumra
    UniqueFd Lines;  // a listening TCP socket for text lines, one cue each
    CueParser Parse;
    ShowWords Show;  // a show's words (go, back, standby N), when a show is loaded
    // When a parse counts as hung (CueWorkers::kHungAfter but in tests that hold one on purpose).
    std::chrono::milliseconds ParseHungAfter = CueWorkers::kHungAfter;
};

class Intake {
public:
    // A cue is a few hundred bytes; a megabyte holds any sane text, path or list of points.
    static constexpr size_t kMaxRecordBytes = size_t{1} << 20;
    // All unfinished records together: bounds what peers that stop half-way can hold.
    static constexpr size_t kMaxBufferedBytes = size_t{64} << 20;
    // Connections open at once: scripts and panels need a handful; each one holds a descriptor.
    static constexpr size_t kMaxConnections = 1024;
    // Descriptors left to the frame loop (pictures, fonts, saves) and SDL, whatever peers do.
    static constexpr size_t kReservedFiles = 64;
    // A peer that sends nothing for this long while its record is unfinished has gone or stalls.
    static constexpr std::chrono::seconds kStallTimeout{5};
    // And however it trickles, a record is whole within this or refused.
    static constexpr std::chrono::seconds kRecordTimeout{30};
    // How long a whole record waits for a connection accepted before it that is still sending,
    // so that cues sent one after another keep their order without a slow peer holding others.
    static constexpr std::chrono::milliseconds kOrderHold{5};

    // A text line: more than any cue's words need.
    static constexpr size_t kMaxLineBytes = size_t{64} << 10;
    // A datagram: the most UDP carries.
    static constexpr size_t kMaxDatagramBytes = 65535;
    // Cues from one datagram (bundles included): a cue list fires a handful at once; the rest of
    // a packet that holds more is refused with one log line.
    static constexpr size_t kMaxCuesPerDatagram = 64;
    // Connections taken from a listener in one turn, so that a flood of connections cannot keep
    // text lines and datagrams waiting.
    static constexpr int kAcceptsPerTurn = 64;
    // How long a cue waits for an earlier word cue whose paths are still being looked at: a
    // local disk answers in microseconds; a path on a hung file system is passed, and its cue
    // is handed on whenever it comes.
    static constexpr std::chrono::milliseconds kParseHold{200};

    // Starts taking records from `listener` (and from the sources) into `queue`, on a thread of
    // its own, until the intake is destroyed. `queue` must outlive it. Peers that `allow` does
    // not allow are closed, and their datagrams dropped, before anything of theirs is read.
    static Result<std::unique_ptr<Intake>> Start(UniqueFd listener, ActQueue& queue,
                                                 CueSources sources = {}, AllowList allow = {});
    // Stops the thread and closes every connection; records not yet whole are lost.
    ~Intake();

    // Cues handed in by another part of the stage (the web console, the window's show keys) and
    // not yet answered: a show's operators type or press a few a second; beyond this Submit takes
    // nothing (the console answers 503 with Retry-After, a key press is logged and dropped).
    static constexpr size_t kMaxSubmitted = 64;
    // Any thread, never waits. Hands `line` (no line end) to the parse step as a text line is;
    // `answer` is called once, on an intake thread, with "OK" or "ERR <reason>" (no line end)
    // once the cue's parse ends (before it is carried out); cues parsed together are answered in
    // the order they were handed in, and one whose paths hang does not hold the answers of those
    // after it. A blank line or a comment is answered "OK" and does nothing. The cue is handed
    // on in its turn among the others. When the intake ends first, the cues still in hand are
    // answered "ERR the stage is ending" on the thread that ends it. False when kMaxSubmitted
    // cues are already in hand (or the intake is ending): nothing is taken and `answer` is never
    // called.
    // `showAt`: when several stages show it together, its CLOCK_REALTIME time in nanoseconds
    // since the epoch (it holds the cues after it until then); 0: as soon as its turn comes.
    bool Submit(std::string line, std::function<void(std::string answer)> answer,
                int64_t showAt = 0);
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

private:
    Intake(std::unique_ptr<IntakeLoop> loop, EventFd stop);

    EventFd stop;  // the thread watches it; before the loop, which keeps its descriptor
    std::unique_ptr<IntakeLoop> loop;
    std::thread thread;
};

}  // namespace lumra
