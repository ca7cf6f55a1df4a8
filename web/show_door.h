#pragma once
// The show as the console reaches it: a few calls the stage fills in, so that the console's
// module links nothing of the show itself.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumra::web {

// Where a show stands, for the status figures.
struct ShowSummary {
    std::string File;                   // the show file's absolute path
    std::optional<size_t> Standby;      // none once the show has ended
    std::string StandbyName;            // the standby cue's name, when there is one
    size_t Left = 0;                    // cues from standby to the end, standby's own included
};

// Every call may come from any thread and never waits for a cue to be carried out.
struct ShowDoor {
    // {"file": ..., "cues": [{"name", "words", "error"}], "standby": index or null}
    std::function<std::string()> Json;
    std::function<ShowSummary()> Summary;
    // GO: `answer` gets "OK" or "ERR <why>" once the cue's line has been answered, from another
    // thread. False when the GO is refused at once (too many wait); `answer` is then never called.
    std::function<bool(std::function<void(std::string answer)> answer)> Go;
    // Standby one cue up; "OK".
    std::function<std::string()> Back;
    // Cue `index` on standby: "OK" or "ERR <why>".
    std::function<std::string(size_t index)> Standby;

    // Whether a show is loaded.
    explicit operator bool() const { return static_cast<bool>(Json); }
};

}  // namespace lumra::web
