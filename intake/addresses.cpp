// Address texts for log lines, and whether a listener is reachable from other machines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "intake/intake.h"

namespace lumra {

// Reads the family from ss_family before choosing the structure. IPv4 returns early as host:port;
// the rest share the bracketed form, where an unknown family keeps the initial values and gives
// "[?]:0".
std::string AddressText(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        port = ntohs(v4.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::string PeerName(int connection) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Fails, among other cases, when the socket is no longer connected, so the caller still gets
    // words it can print.
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "a peer that has gone";
    return AddressText(address);
}

bool ListensOnLoopbackOnly(int listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // A listener whose address can't be read counts as reachable from elsewhere.
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace lumra
