#pragma once
// The process-wide cache of opened fonts, keyed by "<resolved name>:<size>". Fonts stay open for
// the life of the process.

#include <SDL_ttf.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

class FontLoader {
public:
    // The cached font, or "<key> is not loaded".
    Result<TTF_Font*> GetCached(std::string_view name, int64_t size);
    // Opens (never looks in the cache), caches and returns the font.
    Result<TTF_Font*> Load(std::string_view name, int64_t size);
    // Number of cache entries.
    size_t Count() const { return cache.size(); }

private:
    void add(const std::string& name, int64_t size, TTF_Font* font);
    Result<TTF_Font*> loadBuiltIn(const std::string& path, int64_t size);

    std::map<std::string, TTF_Font*, std::less<>> cache;
    std::vector<TTF_Font*> replaced;  // handles whose entry a later add took over; still open
};

// The one FontLoader, never destroyed; initialises SDL_ttf on first use.
FontLoader& Fonts();

}  // namespace lumra
