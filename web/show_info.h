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
    std::string File;               // the show file's absolute path
    std::optional<size_t> Standby;  // none once the show has ended
    std::string StandbyName;        // the standby cue's name, when there is one
    size_t Left = 0;                // cues from standby to the end, standby's own included
};

// What the console reads of the show; any thread, never waits. Its actions (POST /go, /back,
// /standby) are the show's words, handed to the intake as the cue line hands them.
struct ShowInfo {
    // {"file": ..., "cues": [{"name", "words", "error"}], "standby": index or null}
    std::function<std::string()> Json;
    std::function<ShowSummary()> Summary;

    // Whether a show is loaded.
    explicit operator bool() const { return static_cast<bool>(Json); }
};

}  // namespace lumra::web
