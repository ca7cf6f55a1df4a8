/*
 * Keeps a bounded map of stage names and online flags under one lock. OnlineOf turns a payload
 * into the flag that Set takes, and View hands out a copy, so a reader holds no lock while using
 * it.
 */
#include "mqtt/peers.h"

#include <nlohmann/json.hpp>

namespace lumra::mqtt {

Result<bool> OnlineOf(std::string_view payload) {
    if (payload.size() > kMaxStateBytes)
        return Failure("longer than " + std::to_string(kMaxStateBytes) + " bytes");
    nlohmann::json state = nlohmann::json::parse(payload, nullptr, false);
    if (state.is_discarded()) return Failure("not JSON");
    // A value of another type, as in {"online":1}, is refused rather than converted.
    if (!state.is_object() || !state.contains("online") || !state["online"].is_boolean())
        return Failure("no \"online\": true or false");
    return state["online"].get<bool>();
}

void Peers::SetJoined(bool joined) {
    view.WithLocked([&](PeersView& v) { v.Joined = joined; });
}

bool Peers::Set(const std::string& name, std::optional<bool> online) {
    return view.WithLocked([&](PeersView& v) {
        if (!online) {
            v.Online.erase(name);
            return true;
        }
        // At 256 names a known one can still change, while a new one is refused until another is
        // erased.
        if (v.Online.size() >= kMaxPeers && !v.Online.contains(name)) return false;
        v.Online[name] = *online;
        return true;
    });
}

PeersView Peers::View() const {
    return view.WithLocked([](const PeersView& v) { return v; });
}

}  // namespace lumra::mqtt
