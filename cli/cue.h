#pragma once
// The client's own step from words to a record, for words that arrive over the network: the
// same options, command words and texts, without ending the process.

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

// The record `words` describe, as `lumra <words>` would send it: image and font paths made
// absolute against this process's working directory, the image checked unless the command is
// save. Words that are no cue (starting a stage, --bind, --quiet, help and the information
// options) are refused with a reason.
Result<Event> CueFromWords(std::span<const std::string> words);

// `words` as they read from anywhere when they were written in `folder` (an absolute path):
// relative image and font paths joined to it, every other word as it was. The error is
// CueFromWords' for the words so changed.
Result<std::vector<std::string>> WordsInFolder(std::span<const std::string> words,
                                               const std::string& folder);

}  // namespace lumra
