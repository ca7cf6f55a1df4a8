#include "media/fonts.h"

#include <SDL.h>

#include <set>

#include "asset/assets.h"
#include "asset/font_names.h"
#include "base/file_read.h"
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

// Opens a font reading `length` bytes at `data` in place. SDL_ttf reads glyphs from the stream
// as it renders, so the stream lives as long as the font (closed with it) and the bytes, held
// by `file` when they are not compiled in, outlive both.
Result<FontHandle> openInMemory(const void* data, size_t length, int64_t size,
                                std::shared_ptr<const std::vector<uint8_t>> file) {
    SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(length));
    if (stream == nullptr) return Failure(SDL_GetError());
    TTF_Font* font = TTF_OpenFontRW(stream, 1, pointSize(size));
    if (font == nullptr) return Failure(TTF_GetError());
    return FontHandle(font, [file = std::move(file)](TTF_Font* open) { TTF_CloseFont(open); });
}

}  // namespace

Result<FontHandle> FontLoader::GetCached(std::string_view name, int64_t size) {
    std::string k = key(IsBuiltIn(name).first, size);
    auto found = cache.find(k);
    if (found == cache.end()) return Failure(k + " is not loaded");
    Log("Using cached font " + k);
    recent.splice(recent.begin(), recent, found->second);
    return found->second->font;
}

Result<FontFile> ReadFontFile(const std::string& path) {
    // Only regular files, and only from LUMRA_MEDIA_DIRS when it is set: a FIFO would hold the
    // reader in open(), a device is never opened.
    std::expected<std::vector<uint8_t>, FileError> bytes =
        ReadRegularFile(MediaFolders(), path, FontLoader::kMaxFontFileBytes);
    if (!bytes) {
        if (bytes.error().problem == FileProblem::Outside)
            return Failure(std::string(kOutsideMediaDirs) + ": " + path);
        // SDL_ttf's own text for a file that cannot be opened.
        if (bytes.error().problem == FileProblem::CannotOpen)
            return Failure("Couldn't open " + path);
        return Failure("Font file " + Quote(path) + " " + bytes.error().text);
    }
    return std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
}

Result<FontHandle> FontLoader::Load(std::string_view name, int64_t size,
                                    const Result<FontFile>* read) {
    auto [resolved, builtIn] = IsBuiltIn(name);
    if (builtIn) return loadBuiltIn(resolved, size);
    Logf("Opening font %s", Quote(resolved).c_str());
    return loadFile(resolved, size, read);
}

Result<FontHandle> FontLoader::loadFile(const std::string& path, int64_t size,
                                        const Result<FontFile>* read) {
    if (engineError) return Failure(*engineError);
    // Every size of one file reads the same bytes, read once while any of its fonts is open.
    Bytes file = files.contains(path) ? files[path].lock() : nullptr;
    if (file == nullptr) {
        Result<FontFile> bytes = read ? *read : ReadFontFile(path);
        if (!bytes) return std::unexpected(bytes.error());
        file = std::move(*bytes);
    }
    Result<FontHandle> font = openInMemory(file->data(), file->size(), size, file);
    if (!font) return font;
    // Forget files no font reads any more, then remember this one.
    std::erase_if(files, [](const auto& entry) { return entry.second.expired(); });
    files[path] = file;
    add(path, size, *font, file);
    return font;
}

size_t FontLoader::heldFileBytes() const {
    std::set<const std::vector<uint8_t>*> seen;
    size_t total = 0;
    for (const Entry& entry : recent)
        if (entry.file && seen.insert(entry.file.get()).second) total += entry.file->size();
    return total;
}

void FontLoader::add(const std::string& name, int64_t size, FontHandle font, Bytes file) {
    std::string k = key(name, size);
    Log("Caching font " + k);
    if (auto old = cache.find(k); old != cache.end()) {
        // Whoever got the old handle keeps it open as long as they hold it.
        recent.erase(old->second);
        cache.erase(old);
    }
    recent.push_front(Entry{k, std::move(font), std::move(file)});
    cache.emplace(k, recent.begin());
    // The least recently used go first; the font just added stays.
    while (recent.size() > 1 &&
           (recent.size() > kMaxFonts || heldFileBytes() > kMaxHeldFileBytes)) {
        cache.erase(recent.back().key);
        recent.pop_back();
    }
}

Result<FontHandle> FontLoader::loadBuiltIn(const std::string& path, int64_t size) {
    Result<FontHandle> font = Failure(engineError.value_or(""));
    if (!engineError) {
        // The compiled-in bytes are read in place and live for the whole run.
        std::span<const uint8_t> bytes = MustAsset(path);
        font = openInMemory(bytes.data(), bytes.size(), size, nullptr);
    }
    if (!font) {
        Log(font.error().text);
        return font;
    }
    add(path, size, *font, nullptr);
    return font;
}

FontLoader& Fonts() {
    // Never destroyed: the fonts stay open, and in reach, until the process ends.
    static FontLoader* loader = [] {
        if (TTF_Init() != 0)
            return new FontLoader("The font engine cannot start: " + std::string(TTF_GetError()));
        return new FontLoader;
    }();
    return *loader;
}

}  // namespace lumra
