#pragma once
// One request as the server's calls gather it, what is read of its connection, and how every
// route answers: with the common headers, a refusal with one log line.

#include <microhttpd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/mutex_protected.h"

namespace lumra::web {

class Suspension;

// A request's body as it comes in, kept up to a limit.
struct Body {
    std::string Text;
    bool Overflow = false;  // more came than the limit: the rest was dropped

    // Takes the server's piece of the body (and marks it taken); false when there was none,
    // the body being whole.
    bool Take(const char* upload, size_t* uploadSize, size_t limit);
};

// What one request has gathered between the server's calls.
struct Request {
    enum class Kind { Other, Cue, View, Show } kind = Kind::Other;
    std::string path;  // for Show: which of its routes
    Body body;
    uint64_t atLeast = 0;
    std::chrono::steady_clock::time_point until{};
    uint64_t waiter = 0;
    std::string peer;                       // PeerKey
    bool inRoom = false;                    // holds a place among the waiting viewers
    bool closeAfter = false;                // the connection is closed after the answer
    std::shared_ptr<Suspension> suspended;  // from its suspension until it is back
};

// A request header's value; nullptr when it has none.
const char* Header(MHD_Connection* connection, const char* name);
// The peer's address as the log names it.
std::string PeerName(MHD_Connection* connection);
// The peer's PeerKey.
std::string PeerKeyOf(MHD_Connection* connection);

// Headers for one answer beyond the common ones.
struct Extra {
    const char* name;
    const char* value;
};

// The headers every answer carries, `type` its Content-Type.
void CommonHeaders(MHD_Response* response, const char* type);
// Queues an answer of `text`.
MHD_Result Answer(MHD_Connection* connection, unsigned status, std::string_view text,
                  const char* type = "text/plain; charset=utf-8",
                  std::initializer_list<Extra> extra = {});
// Answers `text` and logs the refusal, `why`.
MHD_Result Refuse(MHD_Connection* connection, unsigned status, std::string_view text,
                  const std::string& why);

// When a refusal of one kind was logged last: at most once a second, so that a peer (or
// another site's page) that asks without end does not fill the log.
class LogPace {
public:
    // Whether one may be logged now (and it is counted as logged).
    bool Now();

private:
    MutexProtected<std::chrono::steady_clock::time_point> said;
};

}  // namespace lumra::web
