#pragma once
// A cue given as words, the way they would follow `lumra` on a command line: how the stage's
// word intakes (text lines, OSC) turn what they receive into a record.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// The record the words describe; the error is what the client would print for them.
using CueParser = std::function<Result<Event>(std::span<const std::string> words)>;

// What a show's word leaves to carry out: for `go`, the words of the cue it took, and its record
// when that was parsed already (while the cue stood by), so that it is not parsed again; for
// `back` and `standby N`, once done, nothing (no words).
struct ShowCue {
    std::vector<std::string> Words;
    std::optional<Event> Parsed;
};

// What a show's own words stand for, on the word intakes, or the reason they cannot be done.
// Nothing for words that are not the show's.
using ShowWords = std::function<std::optional<Result<ShowCue>>(std::span<const std::string> words)>;

// The words of a cue written in `folder` (an absolute path), as they read from anywhere: relative
// image and font paths joined to it. The error is the parser's for the words so changed.
using FolderWords = std::function<Result<std::vector<std::string>>(
    std::span<const std::string> words, const std::string& folder)>;

}  // namespace lumra
