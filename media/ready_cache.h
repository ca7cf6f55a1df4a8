#pragma once
// The ready cache: pictures decoded ahead of their turn (a cue list's standby) or shown before,
// kept so that a record that names the same file, unchanged, at the same fit finds it decoded.
// The most recently used are kept, within a pixel budget. Any thread.

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "base/mutex_protected.h"
#include "media/picture.h"

namespace lumra {

// What identifies a decoded picture: the file (as it is now) and the fit it was scaled to.
struct PictureKey {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanos = 0;
    PictureFit fit;
    bool operator==(const PictureKey&) const = default;

    // The key of the regular file at `path` now (within the media folders), or nothing: it
    // cannot be looked at, or is no regular file (decoding it says why).
    static std::optional<PictureKey> Of(const std::string& path, const PictureFit& fit);
};

class ReadyCache {
public:
    // Pixels kept for pictures shown again or prepared ahead: a quarter of a picture budget,
    // 64 MiB, about 33 full-canvas pictures.
    static constexpr int64_t kMaxPixels = kMaxPicturePixels / 4;

    // The picture kept under `key`, now the most recently used; nothing when none is.
    std::optional<DecodedPicture> Find(const PictureKey& key);
    // Keeps `picture` under `key`, in place of an older state of the same file at the same fit,
    // letting the least recently used go beyond kMaxPixels; one larger than that is not kept.
    void Keep(const PictureKey& key, const DecodedPicture& picture);
    // Lets go of every picture, freed by the caller's thread.
    void Clear();

private:
    struct Cached {
        PictureKey key;
        DecodedPicture picture;
    };
    struct Entries {
        std::list<Cached> list;  // most recently used first
        int64_t pixels = 0;
    };
    MutexProtected<Entries> entries;
};

}  // namespace lumra
