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

// What a show's own words stand for, on the word intakes: `go` the standby cue's words, `back`
// and `standby N` nothing to carry out (an empty list) once done, or the reason they cannot be
// done. Nothing for words that are not the show's.
using ShowWords = std::function<std::optional<Result<std::vector<std::string>>>(
    std::span<const std::string> words)>;

// The words of a cue written in `folder` (an absolute path), as they read from anywhere: relative
// image and font paths joined to it. The error is the parser's for the words so changed.
using FolderWords = std::function<Result<std::vector<std::string>>(
    std::span<const std::string> words, const std::string& folder)>;

}  // namespace lumra
