/*
 * Turns a socket address into the text its sender is counted under, so that addresses with equal
 * text share one count.
 */
#include "web/peer_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace lumra::web {

std::string PeerKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) return {};
    if (address->sa_family == AF_INET) {
        in_addr v4;
        std::memcpy(&v4, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, sizeof v4);
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    if (address->sa_family != AF_INET6) return {};
    in6_addr v6;
    std::memcpy(&v6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, sizeof v6);
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    // 2001:db8:1:2::7 and 2001:db8:1:2::9 both become "2001:db8:1:2::/64".
    std::memset(&v6.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

}  // namespace lumra::web
