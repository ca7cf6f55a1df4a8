#pragma once
// A cue given as words, the way they would follow `lumra` on a command line: how the stage's
// word intakes (text lines, OSC) turn what they receive into a record.

#include <functional>
#include <span>
#include <string>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// The record the words describe; the error is what the client would print for them.
using CueParser = std::function<Result<Event>(std::span<const std::string> words)>;

}  // namespace lumra
