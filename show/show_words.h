#pragma once
// A show's own words on the word intakes (text lines, OSC, the console's cue line and show
// routes, the window's keys): `go`, `back` and `standby N`, done by the intake in the order they
// come among the cues, each in the turn of its ticket.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex_protected.h"
#include "event/cue_words.h"
#include "event/event.h"

namespace lumra {

class Show;

// The standby cue's record as its read ahead parsed it, kept for its GO: the same line gives the
// same record, so GO need not look at the cue's files a second time. Only the newest is kept.
class ParsedAhead {
public:
    // Any thread.
    void Keep(std::string line, Event record);
    // The record kept for `line`; nothing when the newest kept is another line's.
    std::optional<Event> For(const std::string& line) const;

private:
    MutexProtected<std::optional<std::pair<std::string, Event>>> kept;
};

// What `words` do to `show`: for `go` the cue it takes (a broken cue, or the end of the list,
// answers its reason, and a broken cue is passed all the same), with its record when `ahead`
// holds it; for `back` and `standby N`, done, nothing to carry out; nothing for words that are
// not the show's.
std::optional<Result<ShowCue>> TakeShowWords(Show& show, std::span<const std::string> words,
                                             const ParsedAhead* ahead = nullptr);

}  // namespace lumra
