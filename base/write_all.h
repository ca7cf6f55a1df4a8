#pragma once
// Writing a whole text to a file descriptor.

#include <string_view>

namespace lumra {

// Writes all of `bytes` to `fd`, in one write(2) when the system takes it whole (so that lines
// from several threads do not interleave), riding out EINTR. False when a write fails, errno
// saying why.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace lumra
