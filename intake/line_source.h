#pragma once
// Text lines over TCP: each line is the words of one cue, answered on the same connection with
// "OK" or "ERR <reason>" once its words are parsed, in the order of the lines. A connection may
// carry many lines and stay open between them. While the parse step is full, a connection's
// next line waits (and the bytes behind it in its socket) until there is room.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "intake/parse_step.h"
#include "intake/poller.h"

namespace lumra {

// One text connection: the line it is sending, and the answers it is owed.
struct LineConnection {
    UniqueFd fd;
    std::string line;    // received, not yet ended
    std::string unread;  // received, not yet looked at: the parse step was full
    bool afterCR = false;
    bool firstLine = true;
    bool waiting = false;  // for room in the parse step
    IntakeClock::time_point lastProgress;
    IntakeClock::time_point lineStarted;  // when the first byte of `line` came
    // Lines taken and not yet answered, oldest first: a cue's ticket while its words are parsed,
    // then its answer. Answers go out in the order of the lines.
    std::deque<std::pair<uint64_t, std::optional<std::string>>> answers;
    // The peer has sent all it will (it may still read): closed once the answers are out.
    bool peerEnded = false;
};

class LineSource {
public:
    LineSource(Poller& poller, ParseStep& parse) : poller(poller), parse(parse) {}

    void Open(UniqueFd fd, IntakeClock::time_point now);
    // The connection's turn: its lines go to the parse step while it has room.
    void Serve(uint64_t tag, IntakeClock::time_point now);
    // The parse of the cue `ticket` from connection `tag` has ended with `answer` (no line end).
    void Answer(uint64_t tag, uint64_t ticket, std::string answer);
    // The parse step has room again: the connections that waited for it are served.
    void Resume(IntakeClock::time_point now);
    // Refuses the peers that stall or trickle inside a line.
    void Sweep(IntakeClock::time_point now, IntakeClock::time_point resumedAt);
    // Closes the oldest connection to make room for another; false when none is open.
    bool RefuseOldest();
    size_t Count() const { return lines.size(); }

private:
    enum class Scan { Done, Answered, Stopped };
    // Takes the lines in `connection.unread`: Stopped when the connection was closed or waits.
    Scan scan(uint64_t tag, LineConnection& connection, IntakeClock::time_point now);
    // False when the connection was closed.
    bool takeLine(uint64_t tag, LineConnection& connection, std::string line);
    // Sends the answers that are due, in order; false when the connection was closed.
    bool sendAnswers(uint64_t tag, LineConnection& connection);
    void refuse(uint64_t tag, const std::string& why);

    Poller& poller;
    ParseStep& parse;
    uint64_t next = 0;
    std::map<uint64_t, LineConnection> lines;  // by tag, oldest first
    std::vector<uint64_t> waiting;             // tags waiting for the parse step, oldest first
    std::vector<char> scratch;
};

}  // namespace lumra
