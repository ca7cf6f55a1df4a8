/*
 * Collapses a run of updates into the newest state: Update sets a flag when a value really
 * differs, and TakeChanged hands out the state once and clears the flag, so values in between are
 * not kept. OnlineJson and OfflineJson write the payloads, both with the boolean online key that
 * OnlineOf requires.
 */
#include "mqtt/state.h"

#include <nlohmann/json.hpp>

namespace lumra::mqtt {
namespace {

nlohmann::ordered_json orNull(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string OnlineJson(const StageState& state) {
    nlohmann::ordered_json json;
    json["online"] = true;
    json["show"] = orNull(state.Show);
    json["standby"] = orNull(state.Standby);
    json["lastGo"] = orNull(state.LastGo);
    json["width"] = state.Width;
    json["height"] = state.Height;
    // Names from a show file may hold any bytes: replaced, never a throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void StateBoard::Update(const std::function<void(StageState&)>& change) {
    held.WithLocked([&](Held& h) {
        StageState before = h.State;
        change(h.State);
        if (h.State == before) return;
        h.Changed = true;
        // Runs inside the lock, so the callback must not call back into this board.
        if (h.Notify) h.Notify();
    });
}

std::optional<StageState> StateBoard::TakeChanged() {
    return held.WithLocked([](Held& h) -> std::optional<StageState> {
        if (!h.Changed) return std::nullopt;
        h.Changed = false;
        return h.State;
    });
}

void StateBoard::OnChange(std::function<void()> changed) {
    held.WithLocked([&](Held& h) { h.Notify = std::move(changed); });
}

void StateBoard::MarkChanged() {
    // Notify is not called here, so setting the flag alone wakes nobody.
    held.WithLocked([](Held& h) { h.Changed = true; });
}

std::string OfflineJson() {
    return R"({"online":false})";
}

}  // namespace lumra::mqtt
