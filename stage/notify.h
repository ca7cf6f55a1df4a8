#pragma once
// The service manager's notify protocol: datagrams of NAME=value lines sent to the AF_UNIX
// socket that NOTIFY_SOCKET names, so that a manager (systemd, with Type=notify) learns when the
// first frame is on screen, that the frame loop still paints (the watchdog), what the stage
// shows and that it is stopping. All of it is off when NOTIFY_SOCKET is unset.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "stage/screen.h"

namespace lumra {

// The longest NOTIFY_SOCKET: a socket address holds a path of at most this many bytes.
inline constexpr size_t kMaxNotifySocketBytes = sizeof(sockaddr_un::sun_path) - 1;
// The longest WATCHDOG_USEC taken (a day): no show needs a slower watchdog, and the interval
// stays far inside the frame loop's nanosecond clock.
inline constexpr uint64_t kMaxWatchdogUsec = 86'400'000'000;
// The status is sent at most this often: a person reads it, and a fading cue changes the count
// of objects every frame.
inline constexpr std::chrono::milliseconds kStatusEvery{1000};
// An idle frame loop sleeps up to a quarter second a round: it paints from this long before a
// ping is due, so that the ping is sent when it is due, not a round late.
inline constexpr std::chrono::milliseconds kPaintBeforePing{300};

// One non-blocking AF_UNIX datagram socket that sends to the manager's address. A send never
// waits: a datagram the manager cannot take at once is dropped, and only the first failure is
// logged.
class NotifySocket {
public:
    // A socket for NOTIFY_SOCKET's `address`: a path from '/', or an abstract name from '@'.
    static Result<NotifySocket> Open(std::string_view address);

    // Sends `message` as one datagram; false when it was dropped.
    bool Send(std::string_view message);

private:
    UniqueFd fd;
    sockaddr_un to{};
    socklen_t toSize = 0;
    bool failureLogged = false;
};

// What the frame loop tells the manager, decided from the times of its presents (monotonic
// nanoseconds, passed in): READY=1 after the first present, WATCHDOG=1 on a present once half
// the watchdog's interval has passed since the last ping, and STATUS= when what is shown has
// changed. No present, no ping: a frame loop stuck in a driver or a wait is not kept alive.
// Main thread only.
class ServiceNotifier {
public:
    // `watchdog`: WATCHDOG_USEC's interval, none for no watchdog.
    ServiceNotifier(NotifySocket socket, std::optional<std::chrono::microseconds> watchdog);

    // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID, read once. None when NOTIFY_SOCKET is
    // unset or empty, or (with one log line) names no socket that can be used. A watchdog
    // variable that cannot be read turns the watchdog off with one log line; a WATCHDOG_PID of
    // another process turns it off too.
    static std::unique_ptr<ServiceNotifier> FromEnvironment(
        const Environment& environment = ProcessEnvironment, pid_t self = getpid());

    // After a present of the frame loop at `now`, with `liveObjects` on the stage.
    void Presented(int64_t now, int64_t liveObjects);
    // Whether the frame loop should present a frame at `now` though nothing changed on the
    // stage: a ping is about to be due, or a changed status waits for its turn.
    bool FrameWanted(int64_t now) const;
    // STOPPING=1: the stage has begun to end.
    void Stopping();

private:
    NotifySocket socket;
    int64_t halfInterval = 0;  // 0: no watchdog
    bool ready = false;
    int64_t lastPing = 0;
    std::string status;  // the last status sent
    int64_t lastStatus = 0;
    bool statusWaits = false;
};

}  // namespace lumra
