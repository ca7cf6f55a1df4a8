/*
 * Holds decoded pictures in one locked list, most recently used first, beside a running total of
 * their pixels. A key carries the file's identity, size and modification time, so a lookup after
 * the file has changed misses.
 */
#include "media/ready_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "base/beneath.h"
#include "media/media.h"

namespace lumra {

std::optional<PictureKey> PictureKey::Of(const std::string& path, const PictureFit& fit) {
    if (path.empty()) return std::nullopt;
    // O_PATH does not open the file for reading, so a FIFO here cannot block; fstat needs no more.
    OpenResult found = MediaFolders().Open(path, O_PATH);
    if (!found) return std::nullopt;
    struct stat info {};
    if (fstat(found->Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return PictureKey{path,         info.st_dev,         info.st_ino,
                      info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                      fit};
}

std::optional<DecodedPicture> ReadyCache::Find(const PictureKey& key) {
    return entries.WithLocked([&](Entries& e) -> std::optional<DecodedPicture> {
        for (auto it = e.list.begin(); it != e.list.end(); ++it) {
            if (it->key == key) {
                // Relinks the node without copying it, so `it` stays valid for the return.
                e.list.splice(e.list.begin(), e.list, it);
                return it->picture;
            }
        }
        return std::nullopt;
    });
}

void ReadyCache::Keep(const PictureKey& key, const DecodedPicture& picture) {
    int64_t pixels = PixelsOf(picture);
    if (pixels > kMaxPixels) return;
    entries.WithLocked([&](Entries& e) {
        // Compares path and fit only: a changed file's key differs, so comparing whole keys would
        // leave its old entry behind.
        std::erase_if(e.list, [&](const Cached& cached) {
            if (cached.key.path != key.path || cached.key.fit != key.fit) return false;
            e.pixels -= PixelsOf(cached.picture);  // an older state of the same file
            return true;
        });
        e.list.push_front(Cached{key, picture});
        e.pixels += pixels;
        // The new picture, at the front, fits the limit alone, so it is never dropped: 10 million
        // pixels held plus 7 million exceed 16 million, and the back goes.
        while (e.pixels > kMaxPixels) {
            e.pixels -= PixelsOf(e.list.back().picture);
            e.list.pop_back();
        }
    });
}

void ReadyCache::Clear() {
    // Freed outside the lock: a reading thread looking for a picture does not wait for it.
    Entries kept = entries.WithLocked([](Entries& e) { return std::exchange(e, {}); });
}

}  // namespace lumra
