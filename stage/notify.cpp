/*
 * Reports the frame loop's progress to a service manager over a datagram socket set up from the
 * environment. The socket is opened before the watchdog settings are read, so a bad watchdog value
 * still leaves readiness and status reports working. From then on FrameWanted tells an idle loop
 * when to paint, and Presented, called after the paint, sends what is due and updates the times
 * that FrameWanted compares. Both must be given times from the same clock.
 */
#include "stage/notify.h"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

#include "base/log.h"
#include "base/path_text.h"
#include "base/quote.h"

namespace lumra {
namespace {

constexpr int64_t nanos(std::chrono::nanoseconds duration) {
    return duration.count();
}

// A decimal number of digits only: no sign, blank or other base.
std::optional<uint64_t> parseDigits(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [last, error] = std::from_chars(text.data(), end, value);
    // Overflow comes back as an error, and a tail such as the s of "30s" leaves last short of end,
    // so both yield nothing instead of a partial number.
    if (text.empty() || error != std::errc{} || last != end) return std::nullopt;
    return value;
}

std::string quotedForLog(const std::string& value) {
    return Quote(CutForLog(value));
}

// WATCHDOG_USEC, when it is meant for this process.
Result<std::optional<std::chrono::microseconds>> readWatchdog(const Environment& environment,
                                                              pid_t self) {
    std::optional<std::string> usec = environment("WATCHDOG_USEC");
    if (!usec || usec->empty()) return std::nullopt;
    std::optional<uint64_t> interval = parseDigits(*usec);
    // Zero is refused because a half interval of 0 means no watchdog. The upper bound keeps the
    // later conversion in range: 86,400,000,000 microseconds become 8.64e13 nanoseconds, well
    // inside int64_t.
    if (!interval || *interval == 0 || *interval > kMaxWatchdogUsec)
        return Failure("WATCHDOG_USEC " + quotedForLog(*usec) +
                       " is not a number of microseconds from 1 to " +
                       std::to_string(kMaxWatchdogUsec));
    std::optional<std::string> pid = environment("WATCHDOG_PID");
    // A missing or empty WATCHDOG_PID counts as meant for this process.
    if (pid && !pid->empty()) {
        std::optional<uint64_t> number = parseDigits(*pid);
        if (!number)
            return Failure("WATCHDOG_PID " + quotedForLog(*pid) + " is not a process number");
        if (*number != static_cast<uint64_t>(self))
            return Failure("WATCHDOG_PID names process " + std::to_string(*number) +
                           ", not this one (" + std::to_string(self) + ")");
    }
    return std::chrono::microseconds(*interval);
}

std::string statusText(int64_t liveObjects) {
    return "Showing " + std::to_string(liveObjects) + (liveObjects == 1 ? " object" : " objects");
}

}  // namespace

Result<NotifySocket> NotifySocket::Open(std::string_view address) {
    std::string text(address);
    // Checked before the memcpy below, which has no bound of its own. The limit leaves the last
    // byte of the zeroed sun_path untouched, so a path stays NUL-terminated.
    if (address.size() > kMaxNotifySocketBytes)
        return Failure("NOTIFY_SOCKET has " + std::to_string(address.size()) +
                       " bytes, and a socket address holds " +
                       std::to_string(kMaxNotifySocketBytes));
    if (address.size() < 2 || (address[0] != '/' && address[0] != '@'))
        return Failure("NOTIFY_SOCKET " + quotedForLog(text) +
                       " is neither a path (from /) nor an abstract socket name (from @)");
    NotifySocket made;
    made.fd = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!made.fd) return Failure("a datagram socket cannot be made: " + SystemReason(errno));
    made.to.sun_family = AF_UNIX;
    std::memcpy(made.to.sun_path, address.data(), address.size());
    // An abstract name is sent with its leading NUL and without a terminating one.
    if (address[0] == '@') made.to.sun_path[0] = '\0';
    // The length counts the address bytes only: "@abc" gives the offset of sun_path plus 4. In an
    // abstract name each counted byte is part of the name, so passing sizeof(to) would address a
    // different socket.
    made.toSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    return made;
}

bool NotifySocket::Send(std::string_view message) {
    ssize_t sent = sendto(fd.Get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&to), toSize);
    if (sent == static_cast<ssize_t>(message.size())) return true;
    int error = sent < 0 ? errno : EMSGSIZE;
    if (!failureLogged) {
        failureLogged = true;
        Logf(
            "Telling the service manager failed: %s (this and later messages that fail are "
            "dropped)",
            SystemReason(error).c_str());
    }
    return false;
}

ServiceNotifier::ServiceNotifier(NotifySocket socket,
                                 std::optional<std::chrono::microseconds> watchdog)
    : socket(std::move(socket)), halfInterval(watchdog ? nanos(*watchdog) / 2 : 0) {}

std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment(const Environment& environment,
                                                                  pid_t self) {
    std::optional<std::string> address = environment("NOTIFY_SOCKET");
    if (!address || address->empty()) return nullptr;
    Result<NotifySocket> socket = NotifySocket::Open(*address);
    if (!socket) {
        Logf("Not telling the service manager: %s", socket.error().text.c_str());
        return nullptr;
    }
    Result<std::optional<std::chrono::microseconds>> watchdog = readWatchdog(environment, self);
    if (!watchdog)
        Logf("Not pinging the service manager's watchdog: %s", watchdog.error().text.c_str());
    std::optional<std::chrono::microseconds> interval;
    if (watchdog) interval = *watchdog;
    if (interval)
        Logf(
            "Telling the service manager at %s when the first frame is shown, and pinging its "
            "watchdog every %lld ms while frames are painted",
            quotedForLog(*address).c_str(), static_cast<long long>(interval->count() / 2000));
    else
        Logf("Telling the service manager at %s when the first frame is shown",
             quotedForLog(*address).c_str());
    return std::make_unique<ServiceNotifier>(std::move(*socket), interval);
}

void ServiceNotifier::Presented(int64_t now, int64_t liveObjects) {
    std::string message;
    if (!ready) {
        ready = true;
        message += "READY=1\n";
        lastPing = now;  // the first frame proves as much as a ping
    } else if (halfInterval != 0 && now - lastPing >= halfInterval) {
        message += "WATCHDOG=1\n";
        lastPing = now;
    }
    std::string shown = statusText(liveObjects);
    // Recomputed on each present, so a count that returns to the text last sent cancels the wait.
    statusWaits = shown != status;
    // The first status goes out at once; later ones are spaced by kStatusEvery. With one sent at 0
    // ms, a change at 400 ms waits for a present at 1000 ms or later.
    if (statusWaits && (status.empty() || now - lastStatus >= nanos(kStatusEvery))) {
        message += "STATUS=" + shown + "\n";
        status = std::move(shown);
        lastStatus = now;
        statusWaits = false;
    }
    if (!message.empty()) socket.Send(message);
}

bool ServiceNotifier::FrameWanted(int64_t now) const {
    if (!ready) return false;  // the first frame is painted anyway
    // With a 30 s watchdog this turns true 14.7 s after the last ping and stays true until a
    // present at 15 s or later sends the next. With a half interval of 300 ms or less it holds on
    // every call once ready.
    if (halfInterval != 0 && now - lastPing >= halfInterval - nanos(kPaintBeforePing)) return true;
    // Without this, a change held back by the spacing would stay unsent while the stage is idle.
    return statusWaits && now - lastStatus >= nanos(kStatusEvery);
}

void ServiceNotifier::Stopping() {
    socket.Send("STOPPING=1\nSTATUS=Stopping\n");
}

}  // namespace lumra
