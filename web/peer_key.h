#pragma once
// Whom a peer counts as for the console's per-address limits: an IPv4 address (also when seen
// through an IPv6 socket as ::ffff:a.b.c.d), or the /64 prefix of an IPv6 address, which one
// host commonly holds whole and can pick any address from.

#include <sys/socket.h>

#include <string>

namespace lumra::web {

// "192.0.2.7", "2001:db8:1:2::/64"; empty for an address of another family.
std::string PeerKey(const sockaddr* address);

}  // namespace lumra::web
