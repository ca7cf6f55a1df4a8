#pragma once
// The stage lives in a module of its own (lumra-stage.so) so that the client never loads SDL.
// `lumra --start` loads the module and calls this entry by name.

#include "base/error.h"
#include "event/cue_words.h"

// The name `dlsym` looks up.
#define LUMRA_STAGE_ENTRY "lumra_stage_main"

extern "C" {
// Runs the stage on `bind` until it quits and stores the outcome in `result`: success after a
// normal quit, otherwise the error with its whole text. The executable and the module are built
// together by one compiler, so a C++ type may cross; only the name is C, for dlsym. Failures of
// a running stage end the process from inside the module.
// `parse` turns the words of text lines and OSC messages into records; `inFolder` moves the words
// of a show file's cues to read from anywhere.
void lumra_stage_main(const char* bind, const lumra::CueParser* parse,
                      const lumra::FolderWords* inFolder, lumra::Result<void>* result);
}
