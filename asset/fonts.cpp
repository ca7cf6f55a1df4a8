#include "asset/fonts.h"

#include <SDL.h>

#include "asset/assets.h"
#include "asset/font_names.h"
#include "base/log.h"
#include "base/quote.h"

namespace lumra {

namespace {

std::string key(std::string_view name, int64_t size) {
    return std::string(name) + ":" + std::to_string(size);
}

// SDL_ttf takes the point size as a C int: its low 32 bits.
int pointSize(int64_t size) {
    return static_cast<int>(size);
}

}  // namespace

Result<TTF_Font*> FontLoader::GetCached(std::string_view name, int64_t size) {
    std::string k = key(IsBuiltIn(name).first, size);
    auto found = cache.find(k);
    if (found == cache.end()) return Failure(k + " is not loaded");
    Log("Using cached font " + k);
    return found->second;
}

Result<TTF_Font*> FontLoader::Load(std::string_view name, int64_t size) {
    auto [resolved, builtIn] = IsBuiltIn(name);
    if (builtIn) return loadBuiltIn(resolved, size);
    Logf("Opening font %s", Quote(resolved).c_str());
    TTF_Font* font = TTF_OpenFont(resolved.c_str(), pointSize(size));
    if (font == nullptr) return Failure(TTF_GetError());
    add(resolved, size, font);
    return font;
}

void FontLoader::add(const std::string& name, int64_t size, TTF_Font* font) {
    std::string k = key(name, size);
    Log("Caching font " + k);
    auto [entry, added] = cache.try_emplace(k, font);
    if (!added) {
        // Fonts are never closed: whoever got the old handle may still be using it.
        replaced.push_back(entry->second);
        entry->second = font;
    }
}

Result<TTF_Font*> FontLoader::loadBuiltIn(const std::string& path, int64_t size) {
    std::span<const uint8_t> bytes = MustAsset(path);
    // The compiled-in bytes are read in place, for the whole run: SDL_ttf reads glyphs from the
    // stream as it renders, so the stream is never closed once the font is open.
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (stream == nullptr) {
        std::string error = SDL_GetError();
        Log(error);
        return Failure(error);
    }
    TTF_Font* font = TTF_OpenFontRW(stream, 0, pointSize(size));
    if (font == nullptr) {
        std::string error = TTF_GetError();
        SDL_RWclose(stream);
        Log(error);
        return Failure(error);
    }
    add(path, size, font);
    return font;
}

FontLoader& Fonts() {
    // Never destroyed: the fonts stay open, and in reach, until the process ends.
    static FontLoader* loader = [] {
        TTF_Init();
        return new FontLoader;
    }();
    return *loader;
}

}  // namespace lumra
