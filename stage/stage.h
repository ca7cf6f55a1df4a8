#pragma once
// The stage's entry: what `lumra --start` runs, through the module's entry (module.h).

#include <string>

#include "base/error.h"
#include "event/cue_words.h"

namespace lumra {

// Listens on `bind` (and on the word intakes the environment names), opens the window and runs
// the loop until a quit. `parse` turns the words of text lines and OSC messages into records;
// without it the stage takes only binary records. `inFolder` makes the cues of a show file
// (LUMRA_SHOW) read from anywhere. An error only when the environment's screen choice cannot be
// read or met, the show file cannot be read, or a listener, the window or the renderer cannot be
// made.
Result<void> Main(const std::string& bind, CueParser parse = {}, FolderWords inFolder = {});

}  // namespace lumra
