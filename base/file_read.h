#pragma once
// Reading a file named from outside without letting it stall or exhaust the reader: only regular
// files are read, never more than a stated number of bytes, and opening never waits (a FIFO or
// a device would block `open` until someone opens the other end).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

// How the text of an error begins when the file could not be opened at all.
inline constexpr std::string_view kCannotOpen = "cannot be opened";

// The whole content of the regular file at `path`, or why not: it cannot be opened, is not a
// regular file, or holds more than `maxBytes`. The texts name no path; callers add it.
Result<std::vector<uint8_t>> ReadRegularFile(const std::string& path, size_t maxBytes);

}  // namespace lumra
