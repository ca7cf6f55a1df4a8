#pragma once
// Writing the save command's PNG file so that no record can damage another file: the picture
// goes to a fresh file beside the target, which then replaces the target in one step.

#include <string>

#include "base/error.h"

struct SDL_Surface;

namespace lumra {

// The largest PNG file the stage replaces by a save: a saved view of the window is far smaller.
inline constexpr size_t kMaxPngBytes = size_t{64} << 20;

// Writes `surface` as a PNG file at `path`. The target must be absent or an existing regular PNG
// file; anything else (a link, a folder, a device, a FIFO, a file of another kind) is refused
// without being opened. The error is the reason alone.
Result<void> WritePngFile(SDL_Surface* surface, const std::string& path);

}  // namespace lumra
