#pragma once
// The intake thread's state, shared by the files that serve each kind of peer: binary records
// (intake.cpp), text lines (lines.cpp) and OSC datagrams (datagrams.cpp). Only that thread
// touches it once it runs.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
constexpr uint64_t kSubmittedTag = ~uint64_t{0} - 4;
constexpr uint64_t kTextBit = uint64_t{1} << 62;

constexpr size_t kReadChunk = size_t{64} << 10;
// Reads from one peer per turn, so that one fast peer cannot starve the others.
constexpr int kReadsPerTurn = 4;
constexpr int kEventsPerWait = 256;
// How often the time-outs are looked at.
constexpr auto kSweepEvery = 500ms;
// How long a listener rests after an accept error that passes with time.
constexpr auto kAcceptRest = 100ms;

}  // namespace loop

class Intake::Loop {
public:
    Loop(UniqueFd listener, UniqueFd epoll, int stopFd, ActQueue& queue, CueSources sources);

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
    };
    struct Whole {
        Event record;
        Clock::time_point since;
    };

    // Listeners (intake.cpp).
    void acceptAll(int listener, uint64_t tag, Clock::time_point now);
    void rest(int listener, uint64_t tag, Clock::time_point now);
    bool makeRoom();
    void sweep(Clock::time_point now);

    // Binary records (intake.cpp).
    void serve(uint64_t ticket, Clock::time_point now);
    void readFrom(uint64_t ticket, Connection& connection, Clock::time_point now);
    void refuse(uint64_t ticket, const std::string& why);
    void close(uint64_t ticket);

    // Text lines (lines.cpp).
    void openLines(UniqueFd fd, Clock::time_point now);
    void serveLines(uint64_t tag, Clock::time_point now);
    // False when the connection was closed.
    bool takeLine(uint64_t tag, LineConnection& connection, std::string line);
    void refuseLines(uint64_t tag, const std::string& why);

    // Submitted cues, into their turn (submit.cpp).
    void takeSubmitted(Clock::time_point now);

    // Datagrams (datagrams.cpp).
    void readDatagrams(Clock::time_point now);

    // One peer's turn, by its epoll tag (intake.cpp).
    void dispatch(uint64_t tag, Clock::time_point now);
    void rearm(int fd, uint64_t tag);

    // Records from any source, in turn (intake.cpp).
    void queueWhole(Event record, Clock::time_point now);
    void handOnInTurn(Clock::time_point now);
    void waitForRoom();
    std::chrono::milliseconds nextWait(Clock::time_point now) const;

    UniqueFd listener;
    UniqueFd epoll;
    const int stopFd;  // owned by the Intake, which outlives the loop's thread
    ActQueue& queue;
    CueSources sources;
    const size_t maxConnections;

    uint64_t nextTicket = 0;
    std::map<uint64_t, Connection> open;  // by ticket: accept order, oldest first
    std::set<uint64_t> sending;           // open connections that have sent part of a record
    std::map<uint64_t, Whole> whole;      // decoded records waiting for their turn
    size_t buffered = 0;                  // bytes of all open connections' records
    uint64_t nextLines = 0;
    std::map<uint64_t, LineConnection> lines;  // by tag, oldest first
    bool stopping = false;
    std::map<uint64_t, Clock::time_point> resting;  // listener tags, until when
    std::vector<uint64_t> again;  // tags of peers whose last turn ended with bytes left
    Clock::time_point lastSweep{};
    std::vector<uint8_t> scratch = std::vector<uint8_t>(loop::kReadChunk);

    // Cues from other threads, oldest first; the eventfd tells the loop they wait.
    UniqueFd submittedFd;
    std::mutex submittedMutex;
    std::condition_variable submittedRoom;
    std::deque<Event> submitted;
    bool submittedClosed = false;
};

}  // namespace lumra
