/*
 * Looks up and records weak pointers under the lock but reads the file between the two, outside
 * it.
 */
#include "media/font_file_cache.h"

namespace lumra {

Result<FontFile> FontFileCache::Read(const std::string& path) {
    FontFile found = held.WithLocked([&](Held& files) -> FontFile {
        auto it = files.find(path);
        return it == files.end() ? nullptr : it->second.lock();
    });
    if (found) return found;
    Result<FontFile> read = ReadFontFile(path);
    if (read) {
        held.WithLocked([&](Held& files) {
            std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
            // Two callers that miss together each read the file; the later entry replaces the
            // earlier.
            files[path] = *read;
        });
    }
    return read;
}

}  // namespace lumra
