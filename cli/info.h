#pragma once
// The options that print something about the program and end it.

#include "base/error.h"
#include "cli/options.h"

namespace lumra {

// Prints for the first of --changelog, --about, -v, -vv, --html-help that is set and returns
// true; false when none is set. It does not end the process itself: on true the caller returns,
// and the process ends with status 0. Fails when the change log is missing from the build.
Result<bool> handleShowAndExitFlags(const Options& options);

// Writes the about text (author and build stamps) to standard output.
void About();

}  // namespace lumra
