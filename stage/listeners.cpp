#include "stage/listeners.h"

#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "base/quote.h"

namespace lumra {
namespace {

// The environment's address for a word intake, or nothing when it is unset or empty.
std::optional<std::string> intakeAddress(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Listens on the address a variable names; one that cannot be listened on stops the stage, the
// error naming the variable and its value.
Result<UniqueFd> listenFor(const char* variable, const std::string& address, bool datagrams) {
    Result<UniqueFd> listener = datagrams ? ListenDatagrams(address) : Listen(address);
    if (!listener)
        return Failure(std::string(variable) + "=" + Quote(address) +
                       " cannot be listened on: " + listener.error().text);
    return listener;
}

}  // namespace

void warnIfReachable(const UniqueFd& listener, const std::string& bind) {
    if (!ListensOnLoopbackOnly(listener.Get()))
        Logf(
            "Listening beyond this machine: anyone who can reach %s can show media and write "
            "PNG files as this user",
            bind.c_str());
}

Result<CueSources> openWordIntakes(CueParser parse) {
    CueSources sources;
    if (!parse) return sources;
    if (std::optional<std::string> address = intakeAddress("LUMRA_TEXT_BIND")) {
        sources.Lines = LUMRA_TRY(listenFor("LUMRA_TEXT_BIND", *address, false));
        Logf("Listening for text cues on %s", address->c_str());
        warnIfReachable(sources.Lines, *address);
    }
    if (std::optional<std::string> address = intakeAddress("LUMRA_OSC_BIND")) {
        sources.Osc = LUMRA_TRY(listenFor("LUMRA_OSC_BIND", *address, true));
        Logf("Listening for OSC cues on %s", address->c_str());
        warnIfReachable(sources.Osc, *address);
    }
    sources.Parse = std::move(parse);  // the web console's cues too
    return sources;
}

Result<UniqueFd> listenForWebConsole() {
    std::optional<std::string> address = intakeAddress("LUMRA_HTTP_BIND");
    if (!address) return UniqueFd();
    return listenFor("LUMRA_HTTP_BIND", *address, false);
}

Result<AllowList> readAllowList() {
    std::optional<std::string> value = intakeAddress("LUMRA_ALLOW");
    if (!value) return AllowList();
    Result<AllowList> allow = AllowList::Parse(*value);
    if (!allow)
        return Failure("LUMRA_ALLOW=\"" + *value +
                       "\" is not a list of addresses and prefixes: " + allow.error().text);
    return allow;
}

}  // namespace lumra
