/*
 * Checks HTTP Basic credentials against a passcode from the environment and counts wrong ones per
 * peer address. BasicPassword takes the password out of the header, and Check compares it and
 * updates the failure map under that map's lock. An address with too many failures is turned away
 * until its window has passed.
 */
#include "web/passcode.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "base/same_secret.h"

namespace lumra::web {
namespace {

// The value of a base64 digit, or -1.
int digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> base64(std::string_view text) {
    while (text.ends_with('=')) text.remove_suffix(1);
    std::string bytes;
    unsigned bits = 0, held = 0;
    for (char c : text) {
        int value = digit(c);
        if (value < 0) return std::nullopt;
        // "YT" brings 24 and 19, together 12 bits: the upper 8 are 97, "a", and 4 stay held for
        // the next digit. Older bits shift out of the top unused.
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace

std::optional<std::string> BasicPassword(std::string_view authorization) {
    constexpr std::string_view kScheme = "basic ";
    if (authorization.size() < kScheme.size() ||
        !std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                    [](char a, char b) { return a == (b | 0x20); }))
        return std::nullopt;
    authorization.remove_prefix(kScheme.size());
    while (authorization.starts_with(' ')) authorization.remove_prefix(1);
    while (authorization.ends_with(' ')) authorization.remove_suffix(1);
    std::optional<std::string> credentials = base64(authorization);
    if (!credentials) return std::nullopt;
    // The first colon ends the user name, which is ignored: "op:a:b" gives "a:b".
    size_t colon = credentials->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return credentials->substr(colon + 1);
}

Result<Passcode> Passcode::FromEnvironment() {
    const char* value = std::getenv("LUMRA_HTTP_PASSCODE");
    if (value == nullptr || *value == '\0') return Passcode("");
    std::string secret(value);
    // Its value is never written anywhere, this text included.
    if (secret.size() > kMaxBytes)
        return Failure("LUMRA_HTTP_PASSCODE: " + std::to_string(secret.size()) +
                       " bytes, more than " + std::to_string(kMaxBytes));
    return Passcode(std::move(secret));
}

Passcode::Verdict Passcode::Check(const char* authorization, const std::string& peer,
                                  std::chrono::steady_clock::time_point now) {
    if (!Asked()) return Verdict::Pass;
    return failures.WithLocked([&](std::map<std::string, Failures>& all) {
        auto it = all.find(peer);
        // The window runs from the first failure; later ones do not extend it.
        if (it != all.end() && now - it->second.since >= kFailureWindow) {
            all.erase(it);
            it = all.end();
        }
        // Tested before the passcode, so even the right one is refused while locked.
        if (it != all.end() && it->second.count >= kMaxFailures) return Verdict::Locked;
        // A request without credentials is not counted as a failure.
        if (authorization == nullptr) return Verdict::Ask;
        std::optional<std::string> given = BasicPassword(authorization);
        if (given && SameSecret(*given, secret)) return Verdict::Pass;
        if (it == all.end()) {
            if (all.size() >= kMaxAddresses)
                std::erase_if(all, [&](const auto& entry) {
                    return now - entry.second.since >= kFailureWindow;
                });
            // Still full after the expired entries went: the one with the oldest window makes
            // room.
            if (all.size() >= kMaxAddresses)
                all.erase(std::min_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
                    return a.second.since < b.second.since;
                }));
            it = all.emplace(peer, Failures{now, 0}).first;
        }
        // Equality logs this once per window, as later requests stop at the Locked test above.
        if (++it->second.count == kMaxFailures)
            Logf("Refusing web requests from %s for the rest of the minute: %u wrong passcodes",
                 peer.c_str(), kMaxFailures);
        return Verdict::Ask;
    });
}

}  // namespace lumra::web
