#pragma once
// Who may send cues: a list of addresses and prefixes that every intake checks a peer against
// before it reads anything from it. The empty list allows everyone.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

class AllowList {
public:
    // Everyone.
    AllowList() = default;

    // "127.0.0.1, 192.168.10.0/24, ::1, fd00::/8": items separated by commas, blanks around them
    // allowed; bits below a prefix are ignored. The error names the item that is not an address.
    static Result<AllowList> Parse(std::string_view text);

    bool AllowsEveryone() const { return entries.empty(); }
    // Whether a peer at `address` may send. An IPv4 peer seen through an IPv6 socket
    // (::ffff:a.b.c.d) is matched against the IPv4 entries.
    bool Allows(const sockaddr* address) const;

private:
    struct Entry {
        bool v4 = false;
        std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
        int bits = 0;
    };
    std::vector<Entry> entries;
};

// Says once a minute per address that a peer was refused, so that a refused host cannot fill
// the log. One thread at a time: the intake thread, or the web console under its lock.
class RefusalLog {
public:
    // Addresses remembered at once: a few hosts knock by mistake; a flood of forged ones is not
    // logged one by one.
    static constexpr size_t kMaxAddresses = 256;
    // How long an address stays quiet after its refusal was logged.
    static constexpr std::chrono::seconds kQuiet{60};

    // Logs "Refusing <what> from <peer>: ..." unless this address was logged within kQuiet.
    void Refused(const sockaddr* address, std::string_view what,
                 std::chrono::steady_clock::time_point now);

private:
    std::map<std::string, std::chrono::steady_clock::time_point> logged;  // host, when
    std::chrono::steady_clock::time_point fullSince{};
};

}  // namespace lumra
