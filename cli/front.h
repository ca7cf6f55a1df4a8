#pragma once
// The entry point shared by both roles: options in, one Event out, then the stage or the send.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/options.h"
#include "event/event.h"

namespace lumra {

// The Event the options and the positional arguments describe: the code from -e or the command
// word, absolute image and font paths, the image checked unless the code is save. Items of
// --points that are not integers are logged and skipped. Fails on an unknown command word, a
// missing image or an unknown working directory.
Result<Event> BuildEvent(const Options& options, const std::vector<std::string>& positional);

// Parses `args` (without the program name) and runs the role they choose; the exit status:
// 0 after an information option, the send or the stage's quit; 1 on a fatal error (its text on
// standard error); 2 on an option error or a help request.
int Run(std::span<const std::string> args);

}  // namespace lumra
