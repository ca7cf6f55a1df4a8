#pragma once
// The table behind Asset and AssetInfo; the entries are generated when building
// (asset/embed.cmake). Private to asset/.

#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

#include "asset/assets.h"
#include "base/error.h"

namespace lumra {

// What a loader gives: the stored bytes and their file information.
struct AssetRecord {
    std::span<const uint8_t> bytes;
    AssetFileInfo info;
};

using AssetLoader = Result<AssetRecord> (*)();

struct AssetEntry {
    std::string_view path;
    AssetLoader loader;
};

// Every compiled-in file, in a fixed order; no directory entries.
std::span<const AssetEntry> AssetTable();

// The record of the bytes between two labels of the assembler file.
inline AssetRecord StoredAsset(const uint8_t* begin, const uint8_t* end, std::string_view path,
                               uint32_t mode, std::time_t modTime) {
    std::span<const uint8_t> bytes(begin, end);
    return {bytes, {path, static_cast<int64_t>(bytes.size()), mode, modTime}};
}

}  // namespace lumra
