/*
 * Parses the list of permitted addresses, matches peers against it and limits how often refusals
 * are logged. Parse and Allows both reduce an IPv4 address in IPv6 form to its four IPv4 bytes, so
 * the two spellings meet in one comparison. One bad item fails the whole parse, so no partial list
 * comes back.
 */
#include "intake/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "intake/address.h"

namespace lumra {
namespace {

// Text of blanks alone gives an empty view, which Parse refuses as an empty item.
std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The address of an IPv4 peer seen as ::ffff:a.b.c.d, or nothing.
const uint8_t* mappedV4(const uint8_t* v6) {
    static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(v6, kPrefix, sizeof kPrefix) == 0 ? v6 + 12 : nullptr;
}

bool samePrefix(const uint8_t* a, const uint8_t* b, int bits) {
    int whole = bits / 8;
    if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
    int rest = bits % 8;
    // Must come before the masked compare: at 32 bits a[4] would lie past an IPv4 address, at 128
    // bits a[16] past an IPv6 one.
    if (rest == 0) return true;
    auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

Result<AllowList> AllowList::Parse(std::string_view text) {
    AllowList list;
    for (size_t start = 0;;) {
        size_t comma = text.find(',', start);
        std::string_view item = trimmed(
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        auto bad = [&](std::string_view why) {
            return Failure("\"" + std::string(item) + "\" " + std::string(why));
        };
        // Also reached by a trailing comma, which leaves an empty last item.
        if (item.empty()) return Failure("an empty item");
        size_t slash = item.find('/');
        std::string host(item.substr(0, slash));
        Entry entry;
        if (inet_pton(AF_INET, host.c_str(), entry.bytes.data()) == 1) {
            entry.v4 = true;
            entry.bits = 32;
        } else if (inet_pton(AF_INET6, host.c_str(), entry.bytes.data()) == 1) {
            entry.bits = 128;
        } else {
            return bad("is not an IPv4 or IPv6 address");
        }
        if (slash != std::string_view::npos) {
            std::string_view digits = item.substr(slash + 1);
            // Three digits at most keep std::stoi within range, and the digit check rules out
            // signs and blanks.
            if (digits.empty() || digits.size() > 3 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return bad("has no prefix length after the slash");
            int bits = std::stoi(std::string(digits));
            if (bits > entry.bits)
                return bad("has a prefix longer than " + std::to_string(entry.bits) + " bits");
            entry.bits = bits;
        }
        // An IPv4 address written the IPv6 way matches IPv4 peers.
        if (!entry.v4 && entry.bits >= 96) {
            if (const uint8_t* v4 = mappedV4(entry.bytes.data())) {
                std::array<uint8_t, 16> bytes{};
                std::copy(v4, v4 + 4, bytes.begin());
                entry = Entry{true, bytes, entry.bits - 96};
            }
        }
        list.entries.push_back(entry);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return list;
}

bool AllowList::Allows(const sockaddr* address) const {
    // Comes before the family check, so an empty list admits a peer of any family.
    if (entries.empty()) return true;
    const uint8_t* bytes = nullptr;
    bool v4 = false;
    if (address->sa_family == AF_INET) {
        bytes = reinterpret_cast<const uint8_t*>(
            &reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
        v4 = true;
    } else if (address->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
        if (const uint8_t* mapped = mappedV4(bytes)) {
            bytes = mapped;
            v4 = true;
        }
    } else {
        return false;
    }
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
        // The family test keeps an IPv4 entry from matching the first bytes of an IPv6 peer, and
        // an IPv6 entry from reading past a 4-byte address.
        return entry.v4 == v4 && samePrefix(entry.bytes.data(), bytes, entry.bits);
    });
}

void RefusalLog::Refused(const sockaddr* address, std::string_view what,
                         std::chrono::steady_clock::time_point now) {
    // Keyed without the port, so a host that reconnects from new ports still counts as one
    // address.
    std::string host = HostText(address);
    auto found = logged.find(host);
    if (found != logged.end() && now - found->second < kQuiet) return;
    // Only a new address needs a slot; a known one whose quiet time is over just gets a new time
    // below. Expired entries are swept only when the map is full.
    if (found == logged.end() && logged.size() >= kMaxAddresses) {
        std::erase_if(logged, [&](const auto& entry) { return now - entry.second >= kQuiet; });
        if (logged.size() >= kMaxAddresses) {
            // One line a minute for all the addresses that did not fit.
            if (now - fullSince < kQuiet) return;
            fullSince = now;
            Logf(
                "Refusing peers from more than %zu addresses that are not in LUMRA_ALLOW; "
                "not logging each",
                kMaxAddresses);
            return;
        }
    }
    logged[host] = now;
    Logf("Refusing %.*s from %s: the address is not in LUMRA_ALLOW", static_cast<int>(what.size()),
         what.data(), AddressText(address).c_str());
}

}  // namespace lumra
