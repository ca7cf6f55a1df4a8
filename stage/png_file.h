#pragma once
// Writing the save command's PNG file so that no record can damage another file: the target's
// folder is opened once, and the check of what is there, the fresh file beside the target and
// the rename that puts it in the target's place all act on that open folder.

#include <SDL.h>

#include <functional>
#include <string>

#include "base/beneath.h"
#include "base/error.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

// The largest PNG file the stage replaces by a save: a saved view of the window is far smaller.
inline constexpr size_t kMaxPngBytes = size_t{64} << 20;

// Where a PNG file goes: its folder, held open, and its name in it.
class PngTarget {
public:
    // Opens the folder of `path` as `where` allows (LUMRA_SAVE_DIR: only beneath it). The error
    // is the reason alone.
    static Result<PngTarget> Open(const std::string& path, const Folders& where);

    // Writes `surface` as a PNG file in place of the target. The target must be absent or an
    // existing regular PNG file, whose permission bits the new file takes; anything else (a
    // link, a folder, a device, a FIFO, a file of another kind) is refused without being opened
    // for writing. A new file gets 0666 less the umask. The error is the reason alone.
    Result<void> Write(SDL_Surface* surface) const;

private:
    PngTarget(UniqueFd folder, std::string name)
        : folder(std::move(folder)), name(std::move(name)) {}

    UniqueFd folder;
    std::string name;
};

// PngTarget::Open, then Write.
Result<void> WritePngFile(SDL_Surface* surface, const std::string& path, const Folders& where);

// Reads the view's `area` into `pixels` in `format` with `pitch`, as SDL_RenderReadPixels does:
// 0, or negative with SDL's error set.
using PixelReader =
    std::function<int(const SDL_Rect& area, uint32_t format, void* pixels, int pitch)>;

// A picture of the width x height view, read with `read` in a 32-bit format with the masks of
// `windowFormat`. The error is the reason alone.
Result<SDLSurfaceUniquePtr> ReadView(uint32_t windowFormat, int32_t width, int32_t height,
                                     const PixelReader& read);

// ReadView, then WritePngFile: nothing is written when the view cannot be read back.
Result<void> SaveView(uint32_t windowFormat, int32_t width, int32_t height, const PixelReader& read,
                      const std::string& path, const Folders& where);

}  // namespace lumra
