#pragma once
// Ending the process with a text: the one way out for errors that cannot go up as values.

#include <string_view>

namespace lumra {

// Flushes standard output, then writes `text` and a line end to standard error in one write;
// with the process's output writer, after what it holds, waiting for it as its flush does.
void ReportError(std::string_view text);

// ReportError, then ends the process at once with `status`. No destructors or exit handlers run,
// so it is safe while other threads are inside SDL or the logger.
[[noreturn]] void Fail(std::string_view text, int status);

}  // namespace lumra
