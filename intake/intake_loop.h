#pragma once
// IntakeLoop: the intake thread and everything it owns. Only that thread touches it once it runs,
// but for the submitted cues' members at the end, which Submit shares under their mutex.
// Each of its jobs has a file of its own:
//   intake_loop.cpp  the epoll loop: waiting, and handing each ready peer its turn
//   accept.cpp       accepting connections on both listeners, and the cap on open connections
//   records.cpp      reading binary records, and refusing those over their limits
//   lines.cpp        text lines: reading, answering, refusing
//   datagrams.cpp    OSC datagrams
//   parsed.cpp       word cues back from the workers that parse them (cue_workers.cpp)
//   timeouts.cpp     the sweep that closes peers that stall or trickle
//   hand_on.cpp      records from every source handed on in arrival order, with back-pressure
//   submit.cpp       cues handed in by other threads of the stage (the web console)
// Address texts for log lines are in addresses.cpp; starting and stopping the thread in
// intake.cpp.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "intake/allow_list.h"
#include "intake/cue_workers.h"
#include "intake/framing.h"
#include "intake/intake.h"

namespace lumra {

namespace loop {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Epoll tags. Binary connections are tagged with their ticket, which counts up from 0; text
// connections with kTextBit and a number of their own.
constexpr uint64_t kStopTag = ~uint64_t{0};
constexpr uint64_t kListenerTag = ~uint64_t{0} - 1;
constexpr uint64_t kTextListenerTag = ~uint64_t{0} - 2;
constexpr uint64_t kOscTag = ~uint64_t{0} - 3;
constexpr uint64_t kParsedTag = ~uint64_t{0} - 4;
constexpr uint64_t kSubmittedTag = ~uint64_t{0} - 5;
constexpr uint64_t kTextBit = uint64_t{1} << 62;
// The ticket of a text line answered at once, never parsed.
constexpr uint64_t kAnswered = ~uint64_t{0};

constexpr size_t kReadChunk = size_t{64} << 10;
// Reads from one peer per turn, so that one fast peer cannot starve the others.
constexpr int kReadsPerTurn = 4;
constexpr int kEventsPerWait = 256;
// How often the time-outs are looked at.
constexpr auto kSweepEvery = 500ms;
// How long a listener rests after an accept error that passes with time.
constexpr auto kAcceptRest = 100ms;

// Connections the descriptor limit leaves room for, at most Intake::kMaxConnections.
size_t ConnectionLimit();

}  // namespace loop

class IntakeLoop {
public:
    IntakeLoop(UniqueFd listener, UniqueFd epoll, int stopFd, ActQueue& queue, CueSources sources,
               std::unique_ptr<CueWorkers> workers, AllowList allow);

    void Run();

    // Submitted cues (submit.cpp): watched from the start; Submit may be called from any thread.
    Result<void> WatchSubmitted();
    std::string Submit(std::string_view line);
    // From here on Submit returns at once: the loop's thread is ending.
    void CloseSubmitted();

private:
    using Clock = loop::Clock;

    struct Connection {  // one binary record
        UniqueFd fd;
        std::vector<uint8_t> bytes;
        StreamFrame frame;
        Clock::time_point opened;
        Clock::time_point lastProgress;
    };
    struct LineConnection {  // text lines, one cue each, for as long as the peer likes
        UniqueFd fd;
        std::string line;  // received, not yet ended
        bool afterCR = false;
        bool firstLine = true;
        Clock::time_point lastProgress;
        Clock::time_point lineStarted;  // when the first byte of `line` came
        // Lines taken and not yet answered, oldest first: a cue's ticket while its words are
        // parsed, then its answer. Answers go out in the order of the lines.
        std::deque<std::pair<uint64_t, std::optional<std::string>>> answers;
        // The peer has sent all it will (it may still read): closed once the answers are out.
        bool peerEnded = false;
    };
    struct Parsing {           // a word cue with the workers
        uint64_t lineTag = 0;  // its text connection, or 0 for a datagram
        std::string sender;    // a datagram's, for its refusal
        Clock::time_point since;
    };
    struct Whole {
        Event record;
        Clock::time_point since;
    };

    // The loop (intake_loop.cpp): one peer's turn, by its epoll tag.
    void dispatch(uint64_t tag, Clock::time_point now);
    void rearm(int fd, uint64_t tag);
    std::chrono::milliseconds nextWait(Clock::time_point now) const;

    // Accepting (accept.cpp).
    void acceptAll(int listener, uint64_t tag, Clock::time_point now);
    void rest(int listener, uint64_t tag, Clock::time_point now);
    bool makeRoom();
    void wakeRested(Clock::time_point now);

    // Binary records (records.cpp).
    void serve(uint64_t ticket, Clock::time_point now);
    void readFrom(uint64_t ticket, Connection& connection, Clock::time_point now);
    void refuse(uint64_t ticket, const std::string& why);
    void close(uint64_t ticket);

    // Text lines (lines.cpp).
    void openLines(UniqueFd fd, Clock::time_point now);
    void serveLines(uint64_t tag, Clock::time_point now);
    // False when the connection was closed.
    bool takeLine(uint64_t tag, LineConnection& connection, std::string line);
    // Sends the answers that are due, in order; false when the connection was closed.
    bool sendAnswers(uint64_t tag, LineConnection& connection);
    void refuseLines(uint64_t tag, const std::string& why);

    // Submitted cues, into their turn (submit.cpp).
    void takeSubmitted(Clock::time_point now);

    // Datagrams (datagrams.cpp).
    void readDatagrams(Clock::time_point now);

    // Word cues (parsed.cpp): handed to the workers in arrival order, taken back when parsed.
    // False when the workers have too many in hand.
    bool parseLater(std::vector<std::string> words, uint64_t lineTag, const std::string& sender,
                    Clock::time_point now);
    void takeParsed(Clock::time_point now);

    // Time-outs (timeouts.cpp).
    void sweep(Clock::time_point now);

    // Records from any source, in turn (hand_on.cpp).
    // Holds `record` for its turn, counted against the act queue's budget; when that is used
    // up, waits for the frame loop to take records first.
    void holdWhole(uint64_t ticket, Event record, Clock::time_point since);
    // Hands on the whole records whose turn has come.
    void handOnInTurn(Clock::time_point now);
    // Whether a word cue that came before `ticket` is still being parsed and may still come.
    bool earlierParsing(uint64_t ticket, Clock::time_point now) const;
    void waitForRoom();

    UniqueFd listener;
    UniqueFd epoll;
    const int stopFd;  // owned by the Intake, which outlives the loop's thread
    ActQueue& queue;
    CueSources sources;
    std::unique_ptr<CueWorkers> workers;  // when there are word intakes
    const AllowList allow;
    RefusalLog refusals;
    const size_t maxConnections;

    uint64_t nextTicket = 0;
    std::map<uint64_t, Connection> open;  // by ticket: accept order, oldest first
    std::set<uint64_t> sending;           // open connections that have sent part of a record
    std::map<uint64_t, Whole> whole;      // decoded records waiting for their turn
    std::map<uint64_t, Parsing> parsing;  // word cues with the workers, by ticket
    size_t buffered = 0;                  // bytes of all open connections' records
    uint64_t nextLines = 0;
    std::map<uint64_t, LineConnection> lines;  // by tag, oldest first
    bool stopping = false;
    std::map<uint64_t, Clock::time_point> resting;  // listener tags, until when
    std::vector<uint64_t> again;  // tags of peers whose last turn ended with bytes left
    Clock::time_point lastSweep{};
    std::vector<uint8_t> scratch = std::vector<uint8_t>(loop::kReadChunk);

    // Cues from other threads, parsed there, oldest first; the eventfd tells the loop they wait.
    CueParser submitParse;  // a copy of sources.Parse: the callers' threads use it
    UniqueFd submittedFd;
    std::mutex submittedMutex;
    std::condition_variable submittedRoom;
    std::deque<Event> submitted;
    bool submittedClosed = false;
};

}  // namespace lumra
