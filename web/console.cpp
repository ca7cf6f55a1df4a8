#include "web/console.h"

#include <microhttpd.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/mutex_protected.h"
#include "web/cue_routes.h"
#include "web/request_checks.h"
#include "web/exchange.h"
#include "web/owners.h"
#include "web/page.h"
#include "web/status_route.h"
#include "web/suspensions.h"
#include "web/view_routes.h"

namespace lumra::web {

struct Console::State {
    State(SubmitLine submit, HostCheck hosts, std::string token, AllowList allow, Passcode passcode,
          ShowInfo show, std::function<void()> wake)
        : allow(std::move(allow)),
          checks(std::move(hosts), std::move(token), std::move(passcode)),
          cues(std::move(submit), std::move(show), checks, suspensions),
          views(std::move(wake), suspensions),
          page(ConsolePage(checks.Token())) {}

    const AllowList allow;
    MutexProtected<RefusalLog> refusals;  // the server calls acceptPeer from its own thread
    RequestChecks checks;
    // Every request suspended to be answered later, so that stopping finds it.
    Suspensions suspensions;
    CueRoutes cues;
    ViewRoutes views;
    const std::string page;
    LogPace connectionsRefusedSaid;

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

    Daemon daemon;
};

namespace {

using State = Console::State;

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

// The first call for a request: its headers are in; the body, if any, follows.
MHD_Result begin(State& state, MHD_Connection* connection, std::string_view path,
                 std::string_view method, Request& request) {
    request.peer = PeerKeyOf(connection);
    if (std::optional<MHD_Result> refused = state.checks.Refused(connection, request.peer))
        return *refused;
    if (CueRoutes::Serves(path)) return state.cues.Begin(connection, path, method, request);
    if (method != "GET" && method != "HEAD")
        return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET\n");
    if (path == "/") return Answer(connection, MHD_HTTP_OK, state.page, "text/html; charset=utf-8");
    if (path == kScriptPath)
        return Answer(connection, MHD_HTTP_OK, ConsoleScript(), "text/javascript; charset=utf-8");
    if (path == kStylePath)
        return Answer(connection, MHD_HTTP_OK, ConsoleStyle(), "text/css; charset=utf-8");
    if (path == "/status") return AnswerStatus(connection, state.views.Frames(), state.cues.Show());
    if (path == "/view.mjpeg") return state.views.StartStream(connection);
    if (path == "/view.jpg") return state.views.BeginView(connection, request);
    return Answer(connection, MHD_HTTP_NOT_FOUND, "not found\n");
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
        case Request::Kind::Show:
            if (request->body.Take(upload, uploadSize, CueRoutes::BodyLimit(*request)))
                return MHD_YES;
            if (request->suspended) return state.cues.AnswerBack(connection, *request);
            answering(state, connection);
            return state.cues.Take(connection, *request);
        case Request::Kind::View:
            return state.views.ServeView(connection, *request);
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
                           .peer = PeerName(connection),
                           .key = PeerKeyOf(connection),
                           .since = std::chrono::steady_clock::now()});
        // The server counts connections by whole address; an IPv6 host holds a /64 and counts
        // by it here. One beyond its share is shut at once, before its request is read.
        if (++state.connectionsByKey[tracked->key] > Console::kMaxConnectionsPerAddress &&
            tracked->fd >= 0) {
            if (state.connectionsRefusedSaid.Now())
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
             PeerName(connection).c_str(), static_cast<long long>(Console::kIdleTimeout.count()));
    std::unique_ptr<Request> request = Reclaim<Request>(*context);
    if (!request) return;
    State& state = *static_cast<State*>(cls);
    state.views.Ended(*request);
    state.suspensions.Back(request->suspended);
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
                                                AllowList allow, Passcode passcode, ShowInfo show) {
    auto state = std::make_unique<State>(std::move(submit), HostCheck::ForThisMachine(hostOf(bind)),
                                         LUMRA_TRY(newToken()), std::move(allow),
                                         std::move(passcode), std::move(show), std::move(wake));
    state->daemon.reset(MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, acceptPeer,
        state.get(), handle, state.get(), MHD_OPTION_LISTEN_SOCKET, listener.Get(),
        MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kMaxConnectionsPerAddress, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kIdleTimeout.count()),
        MHD_OPTION_NOTIFY_COMPLETED, completed, state.get(), MHD_OPTION_NOTIFY_CONNECTION,
        notifyConnection, state.get(), MHD_OPTION_END));
    if (!state->daemon)
        return Failure("web console: the HTTP server could not start on " + std::string(bind));
    listener.Release();  // the server closes it
    State* watched = state.get();
    state->watchdog = std::thread([watched] { watch(*watched); });
    return std::unique_ptr<Console>(new Console(std::move(state)));
}

Console::Console(std::unique_ptr<State> state)
    : state(std::move(state)), frames(&this->state->views.Frames()) {}

Console::~Console() {
    // Every suspended connection is resumed: the server may not stop with one.
    state->suspensions.ResumeAll();
    state->views.Frames().ReleaseAll();
    {
        std::lock_guard lock(state->tracking);
        state->watchdogStopping = true;
    }
    state->watchdogWake.notify_all();
    state->watchdog.join();
    state->daemon.reset();
}

}  // namespace lumra::web
