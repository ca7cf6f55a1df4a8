#pragma once
// TCP connections and listeners on "host:port" addresses, as owned file descriptors.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace lumra {

// Connects to "host:port" ("[::1]:9994" for IPv6 literals), trying each resolved address in
// turn. Errors read like "dial tcp localhost:9994: connect: connection refused".
Result<UniqueFd> Dial(std::string_view address);

// Listens on "host:port"; an empty host means every local address, port 0 any free port.
// Errors read like "listen tcp 127.0.0.1:80: bind: address already in use".
Result<UniqueFd> Listen(std::string_view address);

// A UDP socket bound to "host:port", read like Listen's address; errors read like
// "listen udp 127.0.0.1:80: bind: address already in use".
Result<UniqueFd> ListenDatagrams(std::string_view address);

// Waits for the next connection on a listener.
Result<UniqueFd> Accept(int listener);

// The local port a socket is bound to.
Result<int> LocalPort(int socket);

}  // namespace lumra
