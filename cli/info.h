#pragma once
// The options that print something about the program and end it.

#include "cli/options.h"

namespace lumra {

// The first of --changelog, --about, -v, -vv, --html-help that is set prints and ends the
// process with status 0; with none set, returns.
void handleShowAndExitFlags(const Options& options);

// Writes the about text (author and build stamps) to standard output.
void About();

}  // namespace lumra
