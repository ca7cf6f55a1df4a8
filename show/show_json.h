#pragma once
// The show as JSON, for scripts and the console: the file, each cue's name, words and error,
// and the standby cue's index.

#include <string>

#include "show/show.h"

namespace lumra {

// {"file": "...", "cues": [{"name": "...", "words": "...", "error": null}], "standby": 0}:
// `error` is null for a cue that parsed, `standby` null once the show has ended. Bytes that are
// not UTF-8 come out as U+FFFD.
std::string ShowJson(const ShowState& show);

}  // namespace lumra
