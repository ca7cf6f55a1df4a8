/*
 * Collects the names and addresses this machine goes by once, then tests each Host value against
 * that list. Both sides pass through hostPart and canonical, so port, letter case and IPv6
 * spelling do not affect the comparison. Loopback addresses are recognised by their bits and need
 * no entry in the list.
 */
#include "web/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "intake/address.h"

namespace lumra::web {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The host of "name", "name:port", "[v6]" or "[v6]:port"; nothing when it is malformed.
std::optional<std::string> hostPart(std::string_view host) {
    if (host.starts_with('[')) {
        size_t end = host.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view rest = host.substr(end + 1);
        if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
        // "[]" gives an empty string here, not nullopt, which is why ForThisMachine also tests for
        // empty.
        return lower(host.substr(1, end - 1));
    }
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        // A second colon means an IPv6 address without brackets, where address and port cannot be
        // told apart.
        if (host.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        host = host.substr(0, colon);
    }
    // Done after the port is cut, so "stage.:80" becomes "stage"; a lone "." ends up empty and is
    // refused.
    if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot names the same host
    if (host.empty()) return std::nullopt;
    return lower(host);
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

// An address in the one text inet_ntop gives it, so that "::1" and "0::1" compare alike.
std::string canonical(const std::string& host) {
    char text[INET6_ADDRSTRLEN] = {};
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
        inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr)
        return text;
    return host;
}

}  // namespace

HostCheck HostCheck::ForThisMachine(std::string_view bindHost) {
    std::vector<std::string> names{"localhost"};
    if (std::optional<std::string> host = hostPart(bindHost); host && !host->empty())
        names.push_back(canonical(*host));
    // Zeroed and one byte longer than the size passed on, so the name ends in a null even if
    // gethostname cuts it short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        names.push_back(lower(name));
        names.push_back(lower(name) + ".local");
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        for (ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
            // getifaddrs lists interfaces without an address too, with a null ifa_addr.
            if (at->ifa_addr == nullptr) continue;
            if (at->ifa_addr->sa_family == AF_INET || at->ifa_addr->sa_family == AF_INET6)
                names.push_back(HostText(at->ifa_addr));
        }
        freeifaddrs(interfaces);
    }
    return HostCheck(std::move(names));
}

bool HostCheck::Allows(std::string_view host) const {
    std::optional<std::string> part = hostPart(host);
    if (!part) return false;
    if (isLoopback(*part)) return true;
    std::string wanted = canonical(*part);
    return std::find(names.begin(), names.end(), wanted) != names.end();
}

}  // namespace lumra::web
