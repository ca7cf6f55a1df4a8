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

// Writes the error's text and a line end to standard error and ends the process with status 1.
[[noreturn]] void Fail(const Error& error);

// The Event the options and the positional arguments describe: the code from -e or the command
// word, absolute image and font paths, the image checked unless the code is save. Items of
// --points that are not integers are logged and skipped. Fails on an unknown command word, a
// missing image or an unknown working directory.
Result<Event> BuildEvent(const Options& options, const std::vector<std::string>& positional);

// Parses `args` (without the program name), runs the role they choose and ends the process:
// 0 after an information option, the send or the stage's quit; 1 on a fatal error; 2 on an
// option error or a help request.
[[noreturn]] void Run(std::span<const std::string> args);

}  // namespace lumra
