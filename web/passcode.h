#pragma once
// LUMRA_HTTP_PASSCODE: when set, every console request must carry it as HTTP Basic
// authentication with any user name (browsers ask for it themselves; `curl -u :PASSCODE`). An
// address that sends a wrong one too often is refused for the rest of the minute.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex_protected.h"

namespace lumra::web {

class Passcode {
public:
    // A passphrase an operator types on a tablet; the variable is refused beyond this.
    static constexpr size_t kMaxBytes = 256;
    // Wrong passcodes from one address (an IPv6 /64) within kFailureWindow before it is refused
    // with 429 for the rest of the window: a typo or two, never a guessing run.
    static constexpr unsigned kMaxFailures = 10;
    static constexpr std::chrono::seconds kFailureWindow{60};
    // Addresses whose failures are remembered at once; when full, the oldest window is dropped.
    static constexpr size_t kMaxAddresses = 1024;

    // LUMRA_HTTP_PASSCODE; unset or empty: none is asked for.
    static Result<Passcode> FromEnvironment();
    // `secret` empty: none is asked for.
    explicit Passcode(std::string secret) : secret(std::move(secret)) {}
    Passcode(Passcode&& other) noexcept : secret(std::move(other.secret)) {}

    bool Asked() const { return !secret.empty(); }

    enum class Verdict {
        Pass,    // the right passcode, or none is asked for
        Ask,     // none sent, or a wrong one: 401
        Locked,  // too many wrong ones from this address lately: 429
    };
    // `authorization`: the request's Authorization header (nullptr when it has none); `peer`:
    // its PeerKey. A wrong passcode counts against `peer`; the try that reaches kMaxFailures
    // logs one line.
    Verdict Check(const char* authorization, const std::string& peer,
                  std::chrono::steady_clock::time_point now);

private:
    struct Failures {
        std::chrono::steady_clock::time_point since;
        unsigned count = 0;
    };
    std::string secret;
    MutexProtected<std::map<std::string, Failures>> failures;
};

// The password of a Basic Authorization value ("Basic base64(user:password)"); nothing when it
// is not one.
std::optional<std::string> BasicPassword(std::string_view authorization);

}  // namespace lumra::web
