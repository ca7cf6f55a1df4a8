#pragma once
// What a stage tells the others of a show on its retained state topic, lumra/<name>/state: JSON
// with whether it is online, its show, the cue on standby, the last cue GO took and the size of
// its canvas. The broker keeps the newest for whoever subscribes later; the stage's last will
// is the same topic with `"online": false`.

#include <functional>
#include <optional>
#include <string>

#include "base/mutex_protected.h"

namespace lumra::mqtt {

struct StageState {
    std::optional<std::string> Show;  // the show file's name; none without a show
    std::optional<std::string>
        Standby;                        // the standby cue's name; none at the end or without a show
    std::optional<std::string> LastGo;  // the name of the cue the last GO took
    int Width = 0;                      // the canvas
    int Height = 0;

    bool operator==(const StageState&) const = default;
};

// What the state topic says, changed by any part of the stage (the show's standby, GO) and
// published by the broker's door, which is told of each change. Any thread, never waits.
class StateBoard {
public:
    explicit StateBoard(StageState initial)
        : held(Held{.State = std::move(initial), .Notify = {}}) {}

    void Update(const std::function<void(StageState&)>& change);
    // The state, when it changed since the last take (the first take always has it).
    std::optional<StageState> TakeChanged();
    // `changed` is called after each change, from the thread that made it.
    void OnChange(std::function<void()> changed);
    // The next take has the state, changed or not: a new session publishes it anew.
    void MarkChanged();

private:
    struct Held {
        StageState State;
        bool Changed = true;
        std::function<void()> Notify;
    };
    MutexProtected<Held> held;
};

// The state topic's payload for `state`, online.
std::string OnlineJson(const StageState& state);
// The last will's payload.
std::string OfflineJson();

}  // namespace lumra::mqtt
