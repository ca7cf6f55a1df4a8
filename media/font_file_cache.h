#pragma once
// Font files read by the loader, shared while an open font still reads them: the bytes of a
// file that a font in use holds are not read again. Any thread.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/mutex_protected.h"
#include "media/fonts.h"

namespace lumra {

class FontFileCache {
public:
    // The bytes of the font file at `path`: those still held by someone, else read now with
    // ReadFontFile (the caller's thread waits on the file system, never on another read).
    Result<FontFile> Read(const std::string& path);

private:
    using Held = std::map<std::string, std::weak_ptr<const std::vector<uint8_t>>, std::less<>>;
    MutexProtected<Held> held;
};

}  // namespace lumra
