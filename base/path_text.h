#pragma once
// Paths from outside as texts, before anything is opened: refused when the system would read
// them as another path, and cut short for log lines.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumra {

// The system ends a path at its first NUL byte, so a path that holds one names something other
// than it says ("..<NUL>" is ".." to the system and a plain name to a text comparison).
inline constexpr std::string_view kNulInPath = "a path may not hold a NUL byte";

// Log lines show at most this many bytes of a path or address from outside: far more than any
// real file name needs, few enough that refusals of long ones cannot flood the log.
inline constexpr size_t kMaxLoggedPathBytes = 512;

// Fails with kNulInPath, ": " and the path quoted (cut for the log) when `path` holds a NUL byte;
// the same text whatever lies on disk.
Result<void> CheckPathText(std::string_view path);

// `text` as it is when it has at most `limit` bytes; else its first bytes up to `limit` (never
// half a UTF-8 sequence), then "... (N bytes)" with its full length.
std::string CutForLog(std::string_view text, size_t limit = kMaxLoggedPathBytes);

}  // namespace lumra
