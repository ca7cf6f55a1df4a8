#pragma once
// The client's own step from words to a record, for words that arrive over the network: the
// same options, command words and texts, without ending the process.

#include <span>
#include <string>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// The record `words` describe, as `lumra <words>` would send it: image and font paths made
// absolute against this process's working directory, the image checked unless the command is
// save. Words that are no cue (starting a stage, --bind, --quiet, help and the information
// options) are refused with a reason.
Result<Event> CueFromWords(std::span<const std::string> words);

}  // namespace lumra
