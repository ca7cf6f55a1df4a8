#include "event/net.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace lumra {
namespace {

std::string lowerFirst(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

struct HostPort {
    std::string host;
    std::string port;
};

// Splits "host:port", "[host]:port" or ":port"; the error is the reason alone.
Result<HostPort> splitHostPort(std::string_view address) {
    HostPort parts;
    std::string_view rest;
    if (address.starts_with('[')) {
        size_t close = address.find(']');
        if (close == std::string_view::npos) return Failure("missing ']' in address");
        parts.host = address.substr(1, close - 1);
        rest = address.substr(close + 1);
        if (rest.empty()) return Failure("missing port in address");
        if (rest[0] != ':') return Failure("unexpected text after ']' in address");
        rest.remove_prefix(1);
    } else {
        size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) return Failure("missing port in address");
        parts.host = address.substr(0, colon);
        if (parts.host.find(':') != std::string::npos) return Failure("too many colons in address");
        rest = address.substr(colon + 1);
    }
    if (parts.host.find_first_of("[]") != std::string::npos)
        return Failure("unexpected '[' or ']' in address");
    if (rest.find_first_of("[]:") != std::string_view::npos) return Failure("invalid port");
    parts.port = rest.empty() ? "0" : std::string(rest);
    // Digits are a number to the resolver, leading zeros and all ("012345" is 12345); only its
    // value must fit. Other texts are service names, for the resolver to judge.
    if (parts.port.find_first_not_of("0123456789") == std::string::npos) {
        std::string_view digits(parts.port);
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        if (digits.size() > 5 || (!digits.empty() && std::stoi(std::string(digits)) > 65535))
            return Failure("invalid port");
    }
    return parts;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Resolves with the system's resolver; the error is the reason alone.
Result<AddrInfoPtr> resolve(const HostPort& parts, int flags, bool datagrams = false) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = datagrams ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = datagrams ? IPPROTO_UDP : IPPROTO_TCP;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    int status = getaddrinfo(parts.host.empty() ? nullptr : parts.host.c_str(), parts.port.c_str(),
                             &hints, &found);
    if (status == EAI_SYSTEM) return Failure(SystemReason(errno));
    if (status != 0) return Failure(lowerFirst(gai_strerror(status)));
    return AddrInfoPtr(found);
}

// "<op> tcp <address>: <step>: <reason>" ("udp" for datagrams)
std::unexpected<Error> netError(std::string_view op, std::string_view address,
                                std::string_view step, int error, bool datagrams = false) {
    std::string text(op);
    text.append(datagrams ? " udp " : " tcp ").append(address).append(": ");
    if (!step.empty()) text.append(step).append(": ");
    return Failure(text + SystemReason(error));
}

std::unexpected<Error> addressError(std::string_view op, std::string_view address,
                                    const Error& reason, bool datagrams = false) {
    std::string text(op);
    text.append(datagrams ? " udp " : " tcp ").append(address).append(": ").append(reason.text);
    return Failure(std::move(text));
}

// Connects, riding out EINTR: the connection then goes on in the background, so wait for it.
int connectFully(int fd, const sockaddr* address, socklen_t size) {
    if (::connect(fd, address, size) == 0) return 0;
    if (errno != EINTR) return errno;
    pollfd watch{.fd = fd, .events = POLLOUT, .revents = 0};
    while (::poll(&watch, 1, -1) < 0)
        if (errno != EINTR) return errno;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
    return error;
}

}  // namespace

Result<UniqueFd> Dial(std::string_view address) {
    Result<HostPort> parts = splitHostPort(address);
    if (!parts) return addressError("dial", address, parts.error());
    Result<AddrInfoPtr> found = resolve(*parts, 0);
    if (!found) return addressError("dial", address, found.error());

    int lastError = 0;
    const char* lastStep = "connect";
    for (addrinfo* candidate = found->get(); candidate; candidate = candidate->ai_next) {
        UniqueFd fd(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                             candidate->ai_protocol));
        if (!fd) {
            lastError = errno;
            lastStep = "socket";
            continue;
        }
        lastError = connectFully(fd.Get(), candidate->ai_addr, candidate->ai_addrlen);
        lastStep = "connect";
        if (lastError == 0) return fd;
    }
    return netError("dial", address, lastStep, lastError);
}

namespace {

// A socket bound to `address`: listening for connections, or taking datagrams.
Result<UniqueFd> bindTo(std::string_view address, bool datagrams) {
    Result<HostPort> parts = splitHostPort(address);
    if (!parts) return addressError("listen", address, parts.error(), datagrams);
    Result<AddrInfoPtr> found = resolve(*parts, AI_PASSIVE, datagrams);
    if (!found) return addressError("listen", address, found.error(), datagrams);

    // One address only. Every local address: IPv6 taking IPv4 too when the system has IPv6.
    // A host name: its first IPv4 address, which is what the clients of a name like localhost
    // are surest to reach.
    std::vector<addrinfo*> candidates;
    for (addrinfo* candidate = found->get(); candidate; candidate = candidate->ai_next)
        candidates.push_back(candidate);
    int preferred = parts->host.empty() ? AF_INET6 : AF_INET;
    std::stable_partition(candidates.begin(), candidates.end(),
                          [&](addrinfo* candidate) { return candidate->ai_family == preferred; });

    int lastError = 0;
    for (addrinfo* candidate : candidates) {
        UniqueFd fd(::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                             candidate->ai_protocol));
        if (!fd) {
            // No such address family here: try the next candidate.
            lastError = errno;
            if (errno == EAFNOSUPPORT) continue;
            return netError("listen", address, "socket", errno, datagrams);
        }
        // A listener's port is free again at once after a stage ends; a datagram port is not
        // shared, so that two stages never split one sender's cues between them.
        int on = 1;
        if (!datagrams) ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (candidate->ai_family == AF_INET6 && parts->host.empty()) {
            int off = 0;
            ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        if (::bind(fd.Get(), candidate->ai_addr, candidate->ai_addrlen) < 0)
            return netError("listen", address, "bind", errno, datagrams);
        if (!datagrams && ::listen(fd.Get(), SOMAXCONN) < 0)
            return netError("listen", address, "listen", errno);
        return fd;
    }
    return netError("listen", address, "socket", lastError, datagrams);
}

}  // namespace

Result<UniqueFd> Listen(std::string_view address) {
    return bindTo(address, false);
}

Result<UniqueFd> ListenDatagrams(std::string_view address) {
    return bindTo(address, true);
}

Result<UniqueFd> Accept(int listener) {
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR && errno != ECONNABORTED)
            return Failure("accept: " + SystemReason(errno));
    }
}

Result<int> LocalPort(int socket) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) < 0)
        return Failure("getsockname: " + SystemReason(errno));
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return Failure("getsockname: not an internet socket");
}

}  // namespace lumra
