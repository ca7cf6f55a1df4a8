/*
 * Turns socket addresses into text and tells loopback addresses from others. The caller passes a
 * generic sockaddr, and the address family picks which structure it is read as. PeerName and
 * ListensOnLoopbackOnly first ask the kernel for a socket's far or near end, then hand the result
 * to the same helpers.
 */
#include "intake/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace lumra {

std::string HostText(const sockaddr* address) {
    // INET6_ADDRSTRLEN also has room for the longest IPv4 text. The "?" stays when neither branch
    // writes.
    char host[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, host,
                  sizeof host);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, host,
                  sizeof host);
    return host;
}

std::string AddressText(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return HostText(address) + ":" +
               std::to_string(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
    int port = address->sa_family == AF_INET6
                   ? ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port)
                   : 0;
    // The brackets keep the port apart from the colons of an IPv6 address. A family that is
    // neither gives "[?]:0".
    return "[" + HostText(address) + "]:" + std::to_string(port);
}

std::string AddressText(const sockaddr_storage& address) {
    return AddressText(reinterpret_cast<const sockaddr*>(&address));
}

std::string PeerName(int connection) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(connection, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return "a peer that has gone";
    return AddressText(address);
}

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

bool ListensOnLoopbackOnly(int listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
    return IsLoopback(reinterpret_cast<const sockaddr*>(&address));
}

}  // namespace lumra
