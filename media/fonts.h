#pragma once
// The process-wide cache of opened fonts, keyed by "<resolved name>:<size>". The cache is
// bounded: past its limits the least recently used font leaves it. A font stays open as long as
// anyone holds it (the cache, the status bar, a text being rendered); a font file is read once
// into memory and shared by every size opened from it.

#include <SDL_ttf.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

// An open font; closed when its last holder lets go, and its file's bytes after it.
using FontHandle = std::shared_ptr<TTF_Font>;
// The bytes of a font file, shared by every size opened from it.
using FontFile = std::shared_ptr<const std::vector<uint8_t>>;

// Reads the font file at `path` whole, as the font loader would (regular files only, within
// FontLoader::kMaxFontFileBytes and LUMRA_MEDIA_DIRS); the error is the loader's text for it.
// Any thread may call it.
Result<FontFile> ReadFontFile(const std::string& path);

class FontLoader {
public:
    // Fonts kept open at most: one costs about 90 KB, and a size given by every record would
    // otherwise keep one forever. Far more sizes than a show uses.
    static constexpr size_t kMaxFonts = 128;
    // A font file is read whole; the largest font collections are about 30 MiB.
    static constexpr size_t kMaxFontFileBytes = size_t{64} << 20;
    // Bytes of font files the cache keeps in memory at most, before it lets fonts go.
    static constexpr size_t kMaxHeldFileBytes = size_t{128} << 20;

    // `engineError`: why the font engine could not be started; every Load then fails with it.
    explicit FontLoader(std::optional<std::string> engineError = std::nullopt)
        : engineError(std::move(engineError)) {}

    // The cached font, or "<key> is not loaded".
    Result<FontHandle> GetCached(std::string_view name, int64_t size);
    // Opens (never looks in the cache), caches and returns the font. `read`: the font file's
    // bytes, or why they could not be read, when they were read ahead of the call (used when
    // no font of that file is open).
    Result<FontHandle> Load(std::string_view name, int64_t size,
                            const Result<FontFile>* read = nullptr);
    // Number of fonts the cache holds (at most kMaxFonts).
    size_t Count() const { return cache.size(); }

private:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    struct Entry {
        std::string key;
        FontHandle font;
        Bytes file;  // null for built-in fonts
    };

    void add(const std::string& name, int64_t size, FontHandle font, Bytes file);
    Result<FontHandle> loadBuiltIn(const std::string& path, int64_t size);
    Result<FontHandle> loadFile(const std::string& path, int64_t size,
                                const Result<FontFile>* read);
    size_t heldFileBytes() const;

    std::optional<std::string> engineError;
    std::list<Entry> recent;  // most recently used first
    std::map<std::string, std::list<Entry>::iterator, std::less<>> cache;
    std::map<std::string, std::weak_ptr<const std::vector<uint8_t>>, std::less<>> files;
};

// The one FontLoader, never destroyed; starts SDL_ttf on first use. When SDL_ttf cannot start,
// the loader still exists and every Load fails with the reason.
FontLoader& Fonts();

}  // namespace lumra
