#pragma once
// Reading a file named from outside without letting it stall, exhaust or reach past the reader:
// only regular files are read, never more than a stated number of bytes, only from where the
// reader may read, and nothing else is ever opened (a FIFO would block `open` until someone
// opens the other end; opening a device may act on it).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/beneath.h"

namespace lumra {

// Why a file was not read; callers choose their own texts for some.
enum class FileProblem {
    Outside,     // beneath none of the folders it may be read from
    CannotOpen,  // missing, not permitted, a name on the way is no folder
    Folder,      // a folder
    NotRegular,  // a FIFO, a device, a socket
    TooLarge,    // more than the limit
    Unreadable,  // reading failed
};

struct FileError {
    FileProblem problem;
    std::string text;  // the reason, naming no path ("cannot be opened: permission denied")
};

// The whole content of the regular file at `path`, opened as `where` allows, or why not. What
// the path names is looked at (O_PATH, fstat) before anything is opened for reading, and the
// file then read is that same file.
std::expected<std::vector<uint8_t>, FileError> ReadRegularFile(const Folders& where,
                                                               const std::string& path,
                                                               size_t maxBytes);

}  // namespace lumra
