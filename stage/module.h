#pragma once
// The stage lives in a module of its own (lumra-stage.so) so that the client never loads SDL.
// `lumra --start` loads the module and calls this entry by name.

#include <cstddef>

// The name `dlsym` looks up.
#define LUMRA_STAGE_ENTRY "lumra_stage_main"

extern "C" {
// Runs the stage on `bind` until it quits. Returns 0 after a normal quit; otherwise writes the
// error text (NUL-terminated, cut to errorSize) into `error` and returns 1. Failures of a running
// stage end the process from inside the module.
int lumra_stage_main(const char* bind, char* error, size_t errorSize);
}
