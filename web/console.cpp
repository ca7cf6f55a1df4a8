#include "web/console.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/mutex_protected.h"
#include "base/same_secret.h"
#include "intake/intake.h"
#include "web/fetch_site.h"
#include "web/host_check.h"
#include "web/owners.h"
#include "web/page.h"
#include "web/passcode.h"
#include "web/peer_key.h"
#include "web/viewer_room.h"

namespace lumra::web {

// A cue request suspended while the intake parses its words. Shared with the intake's answer,
// which may come after the request, or the whole console, has gone.
struct PendingCue {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;  // while suspended
    std::optional<std::string> answer;     // none: refused for want of room, or the console stops
};

struct Console::State {
    State(SubmitLine submit, HostCheck hosts, std::string token, AllowList allow, Passcode passcode,
          ShowDoor show)
        : submit(std::move(submit)),
          hosts(std::move(hosts)),
          token(std::move(token)),
          allow(std::move(allow)),
          passcode(std::move(passcode)),
          show(std::move(show)) {}

    SubmitLine submit;
    HostCheck hosts;
    std::string token;
    const AllowList allow;
    Passcode passcode;
    const ShowDoor show;
    MutexProtected<RefusalLog> refusals;  // the server calls acceptPeer from its own thread
    std::string page;
    ViewerRoom viewers;
    // When refusals of these kinds were logged last.
    MutexProtected<std::chrono::steady_clock::time_point> viewersRefusedSaid;
    MutexProtected<std::chrono::steady_clock::time_point> crossSiteSaid;
    MutexProtected<std::chrono::steady_clock::time_point> connectionsRefusedSaid;
    std::unique_ptr<ViewFrames> frames;
    MHD_Daemon* daemon = nullptr;
    std::atomic<unsigned> streamViewers{0};
    std::atomic<uint64_t> nextWaiter{1};
    // Held while a connection is suspended to wait for a frame or a cue's answer, so that
    // stopping finds it.
    std::mutex suspending;
    bool stopping = false;
    std::set<std::shared_ptr<PendingCue>> pendingCues;  // under `suspending`

    // Connections and when their request began, for the watchdog that holds kRequestTime.
    struct Tracked {
        int fd;
        std::string peer;
        std::string key;  // PeerKey, for the per-address connection count
        std::chrono::steady_clock::time_point since;
        bool answering = false;  // the request is whole; the time is the answer's
    };
    std::mutex tracking;
    std::condition_variable watchdogWake;
    std::set<Tracked*> tracked;
    std::map<std::string, unsigned> connectionsByKey;  // under `tracking`
    bool watchdogStopping = false;
    std::thread watchdog;
};

namespace {

constexpr std::string_view kBoundary = "lumraframe";
// What MHD asks of a stream at a time.
constexpr size_t kStreamBlock = size_t{32} << 10;

using State = Console::State;

// What one request has gathered between the server's calls.
struct Request {
    enum class Kind { Other, Cue, View, Show } kind = Kind::Other;
    std::string path;  // for Show: which of its routes
    std::string body;
    bool overflow = false;
    uint64_t atLeast = 0;
    std::chrono::steady_clock::time_point until{};
    uint64_t waiter = 0;
    std::string peer;                     // PeerKey
    bool inRoom = false;                  // holds a place among the waiting viewers
    bool closeAfter = false;              // the connection is closed after the answer
    std::shared_ptr<PendingCue> pending;  // a cue handed to the intake
};

// A reader of the MJPEG stream.
struct Stream {
    State* state;
    MHD_Connection* connection;
    uint64_t waiter;
    std::string peer;  // PeerKey; the stream holds a place among the waiting viewers
    uint64_t shown = 0;
    FramePtr frame;
    std::string head;
    size_t offset = 0;  // into head, then the frame, then the part's line end
    std::chrono::steady_clock::time_point until{};  // when the frame shown is sent again
};

Result<std::string> newToken() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return Failure("web console: getrandom: " + SystemReason(errno));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 15];
    }
    return token;
}

// Compares in a time that does not depend on where the texts differ.
bool sameToken(std::string_view given, std::string_view token) {
    return SameSecret(given, token);
}

const sockaddr* peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info != nullptr ? info->client_addr : nullptr;
}

std::string peerName(MHD_Connection* connection) {
    const sockaddr* peer = peerAddress(connection);
    if (peer == nullptr) return "a peer that has gone";
    return AddressText(peer);
}

std::string peerKey(MHD_Connection* connection) {
    return PeerKey(peerAddress(connection));
}

const char* header(MHD_Connection* connection, const char* name) {
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
}

// No CORS header is ever sent: another site's page can neither read an answer nor send the
// token's header, whose preflight is never granted. Nor may another site's page embed an answer
// (CORP), frame the page, or run anything in it but the console's own script and style (CSP).
void commonHeaders(MHD_Response* response, const char* type) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Cross-Origin-Resource-Policy", "same-origin");
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
}

// Headers for one answer beyond the common ones.
struct Extra {
    const char* name;
    const char* value;
};

MHD_Result answer(MHD_Connection* connection, unsigned status, std::string_view text,
                  const char* type = "text/plain; charset=utf-8",
                  std::initializer_list<Extra> extra = {}) {
    Response response(MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                                      MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    commonHeaders(response.get(), type);
    for (const Extra& header : extra)
        MHD_add_response_header(response.get(), header.name, header.value);
    return MHD_queue_response(connection, status, response.get());
}

// A view request or stream beyond the waiting viewers' room: the connection is closed after the
// answer, so that it does not hold a place among the connections either.
// Whether a refusal of a kind said last at `said` may be logged now: at most once a second, so
// that a peer (or another site's page) that asks without end does not fill the log.
bool sayNow(MutexProtected<std::chrono::steady_clock::time_point>& said) {
    auto now = std::chrono::steady_clock::now();
    return said.WithLocked([&](std::chrono::steady_clock::time_point& last) {
        if (now - last < std::chrono::seconds(1)) return false;
        last = now;
        return true;
    });
}

MHD_Result noRoom(State& state, MHD_Connection* connection) {
    if (sayNow(state.viewersRefusedSaid))
        Logf(
            "Refusing a waiting viewer from %s: %u wait from its address (%u in all), the most "
            "allowed",
            peerName(connection).c_str(), ViewerRoom::kMaxWaitingPerAddress,
            ViewerRoom::kMaxWaiting);
    return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many waiting viewers\n",
                  "text/plain; charset=utf-8",
                  {{"Retry-After", "5"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
}

// The live view has no encoder: nothing to wait for.
MHD_Result noEncoder(MHD_Connection* connection) {
    return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the live view has no encoder\n");
}

MHD_Result refuse(MHD_Connection* connection, unsigned status, std::string_view text,
                  const std::string& why) {
    Logf("Refusing a web request from %s: %s", peerName(connection).c_str(), why.c_str());
    return answer(connection, status, text);
}

MHD_Result answerFrame(MHD_Connection* connection, const Frame& frame, bool close) {
    Response response(MHD_create_response_from_buffer(
        frame.Jpeg.size(), const_cast<char*>(frame.Jpeg.data()), MHD_RESPMEM_MUST_COPY));
    if (!response) return MHD_NO;
    commonHeaders(response.get(), "image/jpeg");
    MHD_add_response_header(response.get(), "X-Lumra-Frame", std::to_string(frame.Number).c_str());
    if (close) MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close");
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

// Suspends `connection` until a frame numbered at least `atLeast` is encoded (or the wait's
// patience ends); false when the console is stopping.
bool suspendForFrame(State& state, MHD_Connection* connection, uint64_t atLeast, uint64_t waiter) {
    std::lock_guard lock(state.suspending);
    if (state.stopping) return false;
    MHD_suspend_connection(connection);
    bool waiting = state.frames->Await(atLeast, waiter, Console::kViewPatience,
                                       [connection] { MHD_resume_connection(connection); });
    if (!waiting) MHD_resume_connection(connection);  // one came in the meantime
    return true;
}

MHD_Result serveView(State& state, MHD_Connection* connection, Request& request) {
    if (FramePtr frame = state.frames->Newest(request.atLeast))
        return answerFrame(connection, *frame, request.closeAfter);
    if (state.frames->Broken()) return noEncoder(connection);
    if (std::chrono::steady_clock::now() >= request.until)
        return answer(connection, MHD_HTTP_NO_CONTENT, "");
    if (!request.inRoom) {
        if (!state.viewers.Enter(request.peer)) return noRoom(state, connection);
        request.inRoom = true;
    }
    if (!suspendForFrame(state, connection, request.atLeast, request.waiter))
        return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
    return MHD_YES;
}

ssize_t readStream(void* cls, uint64_t, char* buffer, size_t max) {
    Stream& stream = *static_cast<Stream*>(cls);
    size_t whole = stream.frame ? stream.head.size() + stream.frame->Jpeg.size() + 2 : 0;
    if (stream.offset >= whole) {
        ViewFrames& frames = *stream.state->frames;
        FramePtr next = frames.Newest(stream.shown + 1);
        // A canvas that stays the same for long is sent again, so that a reader that has gone
        // is found out (a waiting connection is not watched) and leaves its place.
        auto now = std::chrono::steady_clock::now();
        if (!next && now >= stream.until) next = frames.Newest(0);
        if (!next) {
            if (!suspendForFrame(*stream.state, stream.connection, stream.shown + 1, stream.waiter))
                return MHD_CONTENT_READER_END_OF_STREAM;
            return 0;
        }
        // The viewer holds this frame alone, whatever it had before.
        stream.frame = std::move(next);
        stream.shown = stream.frame->Number;
        stream.until = now + Console::kViewPatience;
        stream.head = "--" + std::string(kBoundary) +
                      "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                      std::to_string(stream.frame->Jpeg.size()) + "\r\n\r\n";
        stream.offset = 0;
        whole = stream.head.size() + stream.frame->Jpeg.size() + 2;
    }
    size_t written = 0;
    while (written < max && stream.offset < whole) {
        std::string_view piece;
        size_t at = stream.offset;
        if (at < stream.head.size()) {
            piece = std::string_view(stream.head).substr(at);
        } else if ((at -= stream.head.size()) < stream.frame->Jpeg.size()) {
            piece = std::string_view(stream.frame->Jpeg).substr(at);
        } else {
            piece = std::string_view("\r\n").substr(at - stream.frame->Jpeg.size());
        }
        size_t n = std::min(piece.size(), max - written);
        std::memcpy(buffer + written, piece.data(), n);
        written += n;
        stream.offset += n;
    }
    return static_cast<ssize_t>(written);
}

void freeStream(void* cls) {
    std::unique_ptr<Stream> stream = Reclaim<Stream>(cls);
    stream->state->frames->Forget(stream->waiter);
    stream->state->streamViewers.fetch_sub(1);
    stream->state->viewers.Leave(stream->peer);
}

MHD_Result startStream(State& state, MHD_Connection* connection) {
    if (state.frames->Broken()) return noEncoder(connection);
    if (state.streamViewers.fetch_add(1) >= Console::kMaxStreamViewers) {
        state.streamViewers.fetch_sub(1);
        return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many viewers\n",
                      "the stream has " + std::to_string(Console::kMaxStreamViewers) +
                          " viewers, the most allowed");
    }
    std::string peer = peerKey(connection);
    if (!state.viewers.Enter(peer)) {
        state.streamViewers.fetch_sub(1);
        return noRoom(state, connection);
    }
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        setsockopt(info->connect_fd, SOL_SOCKET, SO_SNDBUF, &Console::kStreamSendBuffer,
                   sizeof Console::kStreamSendBuffer);
    auto stream = std::make_unique<Stream>(
        Stream{.state = &state,
               .connection = connection,
               .waiter = state.nextWaiter.fetch_add(1),
               .peer = std::move(peer),
               .shown = 0,
               .frame = nullptr,
               .head = {},
               .offset = 0,
               .until = std::chrono::steady_clock::now() + Console::kViewPatience});
    // The first frame shows the canvas as it is now, not an older picture.
    uint64_t now = state.frames->PaintedNumber();
    stream->shown = now > 0 ? now - 1 : 0;
    // The server owns the stream from here: freeStream takes it back, also when this fails.
    void* lent = Lend(std::move(stream));
    Response response(MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, readStream,
                                                        lent, freeStream));
    if (!response) {
        freeStream(lent);
        return MHD_NO;
    }
    std::string type = "multipart/x-mixed-replace; boundary=" + std::string(kBoundary);
    commonHeaders(response.get(), type.c_str());
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

// The status bar's figures, and where the show stands when one is loaded ("show" is null
// otherwise): {"records", "live", "fonts", "frame", "show": {"file", "standby", "name", "left"}}.
std::string statusJson(const ViewFrames& frames, const ShowDoor& show) {
    Figures figures = frames.GetFigures();
    nlohmann::ordered_json body;
    body["records"] = figures.Records;
    body["live"] = figures.LiveObjects;
    body["fonts"] = figures.Fonts;
    body["frame"] = frames.PaintedNumber();
    body["show"] = nullptr;
    if (show) {
        ShowSummary now = show.Summary();
        nlohmann::ordered_json where;
        where["file"] = now.File;
        where["standby"] = now.Standby ? nlohmann::ordered_json(*now.Standby) : nullptr;
        where["name"] = now.Standby ? nlohmann::ordered_json(now.StandbyName) : nullptr;
        where["left"] = now.Left;
        body["show"] = std::move(where);
    }
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool isShowAction(std::string_view path) {
    return path == "/go" || path == "/back" || path == "/standby";
}

// GET /show, and the first call of POST /go, /back and /standby: these need the page's token as
// a cue does. The body, if any, follows.
MHD_Result beginShow(State& state, MHD_Connection* connection, std::string_view path,
                     std::string_view method, Request& request) {
    if (path == "/show") {
        if (method != "GET" && method != "HEAD")
            return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET\n");
        if (!state.show) return answer(connection, MHD_HTTP_NOT_FOUND, "no show is loaded\n");
        return answer(connection, MHD_HTTP_OK, state.show.Json(), "application/json");
    }
    if (method != "POST") return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "POST\n");
    const char* token = header(connection, "X-Lumra-Token");
    if (token == nullptr || !sameToken(token, state.token))
        return refuse(connection, MHD_HTTP_FORBIDDEN, "no or another token\n",
                      token == nullptr ? "a show's action without the page's token"
                                       : "a show's action with another token");
    if (!state.show) return answer(connection, MHD_HTTP_NOT_FOUND, "ERR no show is loaded");
    request.kind = Request::Kind::Show;
    request.path = path;
    return MHD_YES;
}

// A cue's index as POST /standby's body gives it: decimal digits, a line end allowed.
std::optional<size_t> indexOf(std::string_view body) {
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (body.empty()) return std::nullopt;
    size_t index = 0;
    for (char c : body) {
        if (c < '0' || c > '9') return std::nullopt;
        // Past any list's length the number no longer grows: it names no cue either way.
        index = std::min(index * 10 + static_cast<size_t>(c - '0'), size_t{1} << 40);
    }
    return index;
}

// Resumes a suspended cue request once, with `reply` (none: refused for want of room, or the
// console stops). Any thread.
void resumeCue(PendingCue& pending, std::optional<std::string> reply) {
    std::lock_guard lock(pending.mutex);
    if (pending.connection == nullptr) return;  // resumed already
    pending.answer = std::move(reply);
    MHD_resume_connection(std::exchange(pending.connection, nullptr));
}

// Hands `line` to the intake. The server's thread never waits for it: the request is suspended
// until the cue's words are parsed, and resumed with its answer (answerCue).
MHD_Result submitLine(State& state, MHD_Connection* connection, Request& request,
                      std::string line) {
    auto pending = std::make_shared<PendingCue>();
    {
        std::lock_guard lock(state.suspending);
        if (state.stopping) return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
        pending->connection = connection;
        state.pendingCues.insert(pending);
        MHD_suspend_connection(connection);
    }
    request.pending = pending;
    if (!state.submit(std::move(line),
                      [pending](std::string reply) { resumeCue(*pending, std::move(reply)); }))
        resumeCue(*pending, std::nullopt);
    return MHD_YES;
}

// POST /go, /back and /standby, their body in: the show's word (`go`, `back`, `standby N`) is
// handed to the intake as the cue line hands it, so that it takes its cue in its turn among the
// cues of every door, and is answered as a cue is.
MHD_Result takeShowAction(State& state, MHD_Connection* connection, Request& request) {
    if (request.overflow)
        return answer(
            connection, MHD_HTTP_CONTENT_TOO_LARGE,
            "ERR a body longer than " + std::to_string(Console::kMaxIndexBytes) + " bytes");
    std::string word = request.path.substr(1);
    if (request.path == "/standby") {
        std::optional<size_t> index = indexOf(request.body);
        if (!index)
            return answer(connection, MHD_HTTP_UNPROCESSABLE_CONTENT,
                          "ERR the body is a cue's index, a number from 0");
        word += " " + std::to_string(*index);
    }
    return submitLine(state, connection, request, std::move(word));
}

// Before any work, whatever the path: another site's page, a passcode too often wrong, none or
// a wrong one. Nothing else is answered to them; nothing is returned when the request may go on.
std::optional<MHD_Result> refusedAtTheDoor(State& state, MHD_Connection* connection,
                                           const std::string& peer) {
    const char* host = header(connection, MHD_HTTP_HEADER_HOST);
    if (FromAnotherSite(header(connection, "Sec-Fetch-Site"), header(connection, "Origin"), host)) {
        if (!sayNow(state.crossSiteSaid))
            return answer(connection, MHD_HTTP_FORBIDDEN, "not from another site\n");
        return refuse(connection, MHD_HTTP_FORBIDDEN, "not from another site\n",
                      "it comes from another site's page");
    }
    switch (state.passcode.Check(header(connection, MHD_HTTP_HEADER_AUTHORIZATION), peer,
                                 std::chrono::steady_clock::now())) {
        case Passcode::Verdict::Pass:
            break;
        case Passcode::Verdict::Ask:
            return answer(connection, MHD_HTTP_UNAUTHORIZED, "", "text/plain; charset=utf-8",
                          {{MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Basic realm=\"lumra\""}});
        case Passcode::Verdict::Locked:
            return answer(connection, MHD_HTTP_TOO_MANY_REQUESTS, "", "text/plain; charset=utf-8",
                          {{"Retry-After", "60"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
    }
    return std::nullopt;
}

// The first call for a request: its headers are in; the body, if any, follows.
MHD_Result begin(State& state, MHD_Connection* connection, std::string_view path,
                 std::string_view method, Request& request) {
    request.peer = peerKey(connection);
    if (std::optional<MHD_Result> refused = refusedAtTheDoor(state, connection, request.peer))
        return *refused;
    const char* host = header(connection, MHD_HTTP_HEADER_HOST);
    if (host == nullptr || !state.hosts.Allows(host))
        return refuse(connection, MHD_HTTP_MISDIRECTED_REQUEST, "not this stage's name\n",
                      host == nullptr ? "it names no Host"
                                      : "the Host \"" + std::string(host).substr(0, 200) +
                                            "\" is not this machine");
    if (path == "/show" || isShowAction(path))
        return beginShow(state, connection, path, method, request);
    if (path == "/cue") {
        if (method != "POST") return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "POST\n");
        const char* token = header(connection, "X-Lumra-Token");
        if (token == nullptr || !sameToken(token, state.token))
            return refuse(
                connection, MHD_HTTP_FORBIDDEN, "no or another token\n",
                token == nullptr ? "a cue without the page's token" : "a cue with another token");
        if (const char* length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
            length != nullptr && std::strtoull(length, nullptr, 10) > Console::kMaxBodyBytes)
            return refuse(
                connection, MHD_HTTP_CONTENT_TOO_LARGE,
                "ERR a line longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes",
                "a cue of " + std::string(length) + " bytes, more than " +
                    std::to_string(Console::kMaxBodyBytes));
        request.kind = Request::Kind::Cue;
        return MHD_YES;
    }
    if (method != "GET" && method != "HEAD")
        return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET\n");
    if (path == "/") return answer(connection, MHD_HTTP_OK, state.page, "text/html; charset=utf-8");
    if (path == kScriptPath)
        return answer(connection, MHD_HTTP_OK, ConsoleScript(), "text/javascript; charset=utf-8");
    if (path == kStylePath)
        return answer(connection, MHD_HTTP_OK, ConsoleStyle(), "text/css; charset=utf-8");
    if (path == "/status")
        return answer(connection, MHD_HTTP_OK, statusJson(*state.frames, state.show),
                      "application/json");
    if (path == "/view.mjpeg") return startStream(state, connection);
    if (path == "/view.jpg") {
        request.kind = Request::Kind::View;
        request.waiter = state.nextWaiter.fetch_add(1);
        // Without `after`: the canvas as it is now. With it: the first frame after that one,
        // when the canvas changes. A number the canvas has not reached (a page that watched an
        // earlier stage, or one that would hold its connection for nothing) is answered at once
        // with the canvas as it is, and its connection closed.
        const char* after = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "after");
        uint64_t painted = state.frames->PaintedNumber();
        uint64_t wanted = after != nullptr ? std::strtoull(after, nullptr, 10) : 0;
        request.closeAfter = after != nullptr && wanted > painted;
        request.atLeast =
            after != nullptr && !request.closeAfter ? wanted + 1 : std::max<uint64_t>(painted, 1);
        request.until = std::chrono::steady_clock::now() + Console::kViewPatience;
        return serveView(state, connection, request);
    }
    return answer(connection, MHD_HTTP_NOT_FOUND, "not found\n");
}

MHD_Result takeCue(State& state, MHD_Connection* connection, Request& request) {
    if (request.overflow)
        return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                      "ERR a line longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes",
                      "a cue longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes");
    std::string_view line = request.body;
    // One line, and its end if it has one.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return answer(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, "ERR a cue is one line");
    return submitLine(state, connection, request, std::string(line));
}

// The request is back from its suspension: its cue's answer, or why it has none.
MHD_Result answerCue(State& state, MHD_Connection* connection, Request& request) {
    std::optional<std::string> reply;
    {
        std::lock_guard lock(request.pending->mutex);
        reply = request.pending->answer;
    }
    {
        std::lock_guard lock(state.suspending);
        state.pendingCues.erase(request.pending);
        if (state.stopping && !reply)
            return answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
    }
    if (reply)
        return answer(connection, *reply == "OK" ? MHD_HTTP_OK : MHD_HTTP_UNPROCESSABLE_CONTENT,
                      *reply);
    Logf("Refusing a web request from %s: %zu cues wait for the stage already",
         peerName(connection).c_str(), Intake::kMaxSubmitted);
    std::string_view busy = "ERR the stage is busy";
    MHD_Response* response = MHD_create_response_from_buffer(
        busy.size(), const_cast<char*>(busy.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    commonHeaders(response, "text/plain; charset=utf-8");
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                            std::to_string(Console::kBusyRetryAfter).c_str());
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_SERVICE_UNAVAILABLE, response);
    MHD_destroy_response(response);
    return queued;
}

// The request is whole: from here on the watchdog leaves the connection to its answer.
void answering(State& state, MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    std::lock_guard lock(state.tracking);
    static_cast<State::Tracked*>(info->socket_context)->answering = true;
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* upload, size_t* uploadSize, void** context) {
    State& state = *static_cast<State*>(cls);
    auto* request = static_cast<Request*>(*context);
    if (request == nullptr) {
        // The server holds it until `completed` takes it back.
        *context = Lend(std::make_unique<Request>());
        request = static_cast<Request*>(*context);
        MHD_Result result = begin(state, connection, url, method, *request);
        if (request->kind != Request::Kind::Cue && request->kind != Request::Kind::Show)
            answering(state, connection);
        return result;
    }
    switch (request->kind) {
        case Request::Kind::Cue:
            if (*uploadSize > 0) {
                size_t room = Console::kMaxBodyBytes - request->body.size();
                if (*uploadSize > room) request->overflow = true;
                if (!request->overflow) request->body.append(upload, *uploadSize);
                *uploadSize = 0;
                return MHD_YES;
            }
            if (request->pending) return answerCue(state, connection, *request);
            answering(state, connection);
            return takeCue(state, connection, *request);
        case Request::Kind::View:
            return serveView(state, connection, *request);
        case Request::Kind::Show:
            if (*uploadSize > 0) {
                size_t room = Console::kMaxIndexBytes - request->body.size();
                if (*uploadSize > room) request->overflow = true;
                if (!request->overflow) request->body.append(upload, *uploadSize);
                *uploadSize = 0;
                return MHD_YES;
            }
            if (request->pending) return answerCue(state, connection, *request);
            answering(state, connection);
            return takeShowAction(state, connection, *request);
        case Request::Kind::Other:
            break;
    }
    return MHD_NO;
}

// Connections come and go: each is tracked from its start, its next request beginning when the
// last one is done.
void notifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                      MHD_ConnectionNotificationCode code) {
    State& state = *static_cast<State*>(cls);
    std::lock_guard lock(state.tracking);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto tracked = std::make_unique<State::Tracked>(
            State::Tracked{.fd = info != nullptr ? info->connect_fd : -1,
                           .peer = peerName(connection),
                           .key = peerKey(connection),
                           .since = std::chrono::steady_clock::now()});
        // The server counts connections by whole address; an IPv6 host holds a /64 and counts
        // by it here. One beyond its share is shut at once, before its request is read.
        if (++state.connectionsByKey[tracked->key] > Console::kMaxConnectionsPerAddress &&
            tracked->fd >= 0) {
            if (sayNow(state.connectionsRefusedSaid))
                Logf(
                    "Closing a web connection from %s: %u are open from its address, the most "
                    "allowed",
                    tracked->peer.c_str(), Console::kMaxConnectionsPerAddress);
            shutdown(tracked->fd, SHUT_RDWR);
            tracked->fd = -1;
        }
        state.tracked.insert(tracked.get());
        *socketContext = Lend(std::move(tracked));
    } else if (std::unique_ptr<State::Tracked> tracked = Reclaim<State::Tracked>(*socketContext)) {
        // Closed: taken out before the server closes the descriptor, so that the watchdog never
        // shuts one that has gone on to another connection.
        state.tracked.erase(tracked.get());
        if (auto count = state.connectionsByKey.find(tracked->key);
            count != state.connectionsByKey.end() && --count->second == 0)
            state.connectionsByKey.erase(count);
    }
}

// Shuts the connections whose request is not whole after kRequestTime; the server then closes them.
void watch(State& state) {
    std::unique_lock lock(state.tracking);
    while (!state.watchdogStopping) {
        state.watchdogWake.wait_for(lock, std::chrono::seconds(1));
        auto now = std::chrono::steady_clock::now();
        for (State::Tracked* tracked : state.tracked) {
            if (tracked->answering || tracked->fd < 0 ||
                now - tracked->since < Console::kRequestTime)
                continue;
            Logf("Closing a web connection from %s: its request was not whole after %lld s",
                 tracked->peer.c_str(), static_cast<long long>(Console::kRequestTime.count()));
            shutdown(tracked->fd, SHUT_RDWR);
            tracked->fd = -1;  // said once
        }
    }
}

void completed(void* cls, MHD_Connection* connection, void** context,
               MHD_RequestTerminationCode code) {
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        info != nullptr && info->socket_context != nullptr) {
        State& state = *static_cast<State*>(cls);
        std::lock_guard lock(state.tracking);
        auto* tracked = static_cast<State::Tracked*>(info->socket_context);
        tracked->answering = false;  // the next request's time begins
        tracked->since = std::chrono::steady_clock::now();
    }
    if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED)
        Logf("Closing a web connection from %s: nothing moved for %lld s",
             peerName(connection).c_str(), static_cast<long long>(Console::kIdleTimeout.count()));
    std::unique_ptr<Request> request = Reclaim<Request>(*context);
    if (!request) return;
    State& state = *static_cast<State*>(cls);
    if (request->waiter != 0) state.frames->Forget(request->waiter);
    if (request->inRoom) state.viewers.Leave(request->peer);
    if (request->pending) {
        std::lock_guard lock(state.suspending);
        state.pendingCues.erase(request->pending);
    }
}

// LUMRA_ALLOW: the allow-list of the other intakes decides here, on the peer's address, before
// anything is read from it; the server closes a refused connection at once.
MHD_Result acceptPeer(void* cls, const sockaddr* address, socklen_t) {
    State& state = *static_cast<State*>(cls);
    if (state.allow.Allows(address)) return MHD_YES;
    state.refusals.WithLocked([&](RefusalLog& refusals) {
        refusals.Refused(address, "HTTP", std::chrono::steady_clock::now());
    });
    return MHD_NO;
}

// The host of "host:port" or "[v6]:port".
std::string_view hostOf(std::string_view bind) {
    size_t colon = bind.rfind(':');
    return colon == std::string_view::npos ? bind : bind.substr(0, colon);
}

}  // namespace

Result<std::unique_ptr<Console>> Console::Start(UniqueFd listener, std::string_view bind,
                                                SubmitLine submit, std::function<void()> wake,
                                                AllowList allow, Passcode passcode, ShowDoor show) {
    auto state = std::make_unique<State>(std::move(submit), HostCheck::ForThisMachine(hostOf(bind)),
                                         LUMRA_TRY(newToken()), std::move(allow),
                                         std::move(passcode), std::move(show));
    state->page = ConsolePage(state->token);
    state->frames = std::make_unique<ViewFrames>(std::move(wake));
    state->daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, acceptPeer,
        state.get(), handle, state.get(), MHD_OPTION_LISTEN_SOCKET, listener.Get(),
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kMaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kIdleTimeout.count()),
        MHD_OPTION_NOTIFY_COMPLETED, completed, state.get(), MHD_OPTION_NOTIFY_CONNECTION,
        notifyConnection, state.get(), MHD_OPTION_END);
    if (state->daemon == nullptr)
        return Failure("web console: the HTTP server could not start on " + std::string(bind));
    listener.Release();  // the server closes it
    State* watched = state.get();
    state->watchdog = std::thread([watched] { watch(*watched); });
    return std::unique_ptr<Console>(new Console(std::move(state)));
}

Console::Console(std::unique_ptr<State> state)
    : state(std::move(state)), frames(this->state->frames.get()) {}

Console::~Console() {
    std::set<std::shared_ptr<PendingCue>> cues;
    {
        std::lock_guard lock(state->suspending);
        state->stopping = true;
        cues.swap(state->pendingCues);
    }
    // Every suspended connection is resumed: the server may not stop with one. An answer that
    // comes later finds its request resumed already.
    for (const auto& cue : cues) resumeCue(*cue, std::nullopt);
    state->frames->ReleaseAll();
    {
        std::lock_guard lock(state->tracking);
        state->watchdogStopping = true;
    }
    state->watchdogWake.notify_all();
    state->watchdog.join();
    MHD_stop_daemon(state->daemon);
}

}  // namespace lumra::web
