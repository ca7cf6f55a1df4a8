#pragma once
// Peer addresses as every intake and the web console print and compare them.

#include <sys/socket.h>

#include <string>

namespace lumra {

// "127.0.0.1:51234", "[::1]:51234": an IPv4 or IPv6 address with its port, for log lines.
std::string AddressText(const sockaddr* address);
std::string AddressText(const sockaddr_storage& address);
// The same without the port: "127.0.0.1", "::1"; "?" for another family.
std::string HostText(const sockaddr* address);
// The far end of a connection, or "a peer that has gone".
std::string PeerName(int connection);

// Whether `address` is on this machine: 127.0.0.0/8, ::1, or ::ffff:127.x.y.z.
bool IsLoopback(const sockaddr* address);
// True when `listener` only takes connections from this machine (a loopback address).
bool ListensOnLoopbackOnly(int listener);

}  // namespace lumra
