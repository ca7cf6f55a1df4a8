#include "web/cue_routes.h"

#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "intake/intake.h"

namespace lumra::web {
namespace {

bool isShowAction(std::string_view path) {
    return path == "/go" || path == "/back" || path == "/standby";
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

}  // namespace

bool CueRoutes::Serves(std::string_view path) {
    return path == "/cue" || path == "/show" || isShowAction(path);
}

MHD_Result CueRoutes::Begin(MHD_Connection* connection, std::string_view path,
                            std::string_view method, Request& request) {
    if (path == "/show") {
        if (method != "GET" && method != "HEAD")
            return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET\n");
        if (!show) return Answer(connection, MHD_HTTP_NOT_FOUND, "no show is loaded\n");
        return Answer(connection, MHD_HTTP_OK, show.Json(), "application/json");
    }
    if (method != "POST") return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "POST\n");
    if (path == "/cue") {
        if (std::optional<MHD_Result> refused = checks.RefusedWithoutToken(connection, "a cue"))
            return *refused;
        if (const char* length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
            length != nullptr && std::strtoull(length, nullptr, 10) > Console::kMaxBodyBytes)
            return Refuse(
                connection, MHD_HTTP_CONTENT_TOO_LARGE,
                "ERR a line longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes",
                "a cue of " + std::string(length) + " bytes, more than " +
                    std::to_string(Console::kMaxBodyBytes));
        request.kind = Request::Kind::Cue;
        return MHD_YES;
    }
    // The show's actions need the page's token as a cue does.
    if (std::optional<MHD_Result> refused = checks.RefusedWithoutToken(connection, "a show's action"))
        return *refused;
    if (!show) return Answer(connection, MHD_HTTP_NOT_FOUND, "ERR no show is loaded");
    request.kind = Request::Kind::Show;
    request.path = path;
    return MHD_YES;
}

size_t CueRoutes::BodyLimit(const Request& request) {
    return request.kind == Request::Kind::Cue ? Console::kMaxBodyBytes : Console::kMaxIndexBytes;
}

MHD_Result CueRoutes::Take(MHD_Connection* connection, Request& request) {
    return request.kind == Request::Kind::Cue ? takeCue(connection, request)
                                              : takeShowAction(connection, request);
}

MHD_Result CueRoutes::takeCue(MHD_Connection* connection, Request& request) {
    if (request.body.Overflow)
        return Refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE,
                      "ERR a line longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes",
                      "a cue longer than " + std::to_string(Console::kMaxBodyBytes) + " bytes");
    std::string_view line = request.body.Text;
    // One line, and its end if it has one.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return Answer(connection, MHD_HTTP_UNPROCESSABLE_CONTENT, "ERR a cue is one line");
    return submitLine(connection, request, std::string(line));
}

// POST /go, /back and /standby, their body in: the show's word (`go`, `back`, `standby N`) is
// handed to the intake as the cue line hands it, so that it takes its cue in its turn among the
// cues of every door, and is answered as a cue is.
MHD_Result CueRoutes::takeShowAction(MHD_Connection* connection, Request& request) {
    if (request.body.Overflow)
        return Answer(
            connection, MHD_HTTP_CONTENT_TOO_LARGE,
            "ERR a body longer than " + std::to_string(Console::kMaxIndexBytes) + " bytes");
    std::string word = request.path.substr(1);
    if (request.path == "/standby") {
        std::optional<size_t> index = indexOf(request.body.Text);
        if (!index)
            return Answer(connection, MHD_HTTP_UNPROCESSABLE_CONTENT,
                          "ERR the body is a cue's index, a number from 0");
        word += " " + std::to_string(*index);
    }
    return submitLine(connection, request, std::move(word));
}

// Hands `line` to the intake. The server's thread never waits for it: the request is suspended
// until the cue's words are parsed, and resumed with its answer (AnswerBack).
MHD_Result CueRoutes::submitLine(MHD_Connection* connection, Request& request, std::string line) {
    request.suspended = suspensions.Suspend(connection);
    if (!request.suspended) return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
    std::shared_ptr<Suspension> waiting = request.suspended;
    // Without room in the intake it is resumed at once, without a reply.
    if (!submit(std::move(line),
                [waiting](std::string reply) { waiting->Resume(std::move(reply)); }))
        waiting->Resume();
    return MHD_YES;
}

MHD_Result CueRoutes::AnswerBack(MHD_Connection* connection, Request& request) {
    std::optional<std::string> reply = suspensions.Back(request.suspended);
    if (!reply && suspensions.Stopping())
        return Answer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n");
    if (reply)
        return Answer(connection, *reply == "OK" ? MHD_HTTP_OK : MHD_HTTP_UNPROCESSABLE_CONTENT,
                      *reply);
    Logf("Refusing a web request from %s: %zu cues wait for the stage already",
         PeerName(connection).c_str(), Intake::kMaxSubmitted);
    return Answer(
        connection, MHD_HTTP_SERVICE_UNAVAILABLE, "ERR the stage is busy",
        "text/plain; charset=utf-8",
        {{MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(Console::kBusyRetryAfter).c_str()}});
}

}  // namespace lumra::web
