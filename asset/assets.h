#pragma once
// The data files compiled into the executable, looked up by their "asset/..." path.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumra {

// File information of one compiled-in file.
struct AssetFileInfo {
    std::string_view name;  // the full asset path
    int64_t size;
    uint32_t mode;        // permission bits only
    std::time_t modTime;  // whole seconds

    std::string_view Name() const { return name; }
    int64_t Size() const { return size; }
    uint32_t Mode() const { return mode; }
    std::time_t ModTime() const { return modTime; }
    bool IsDir() const { return false; }
    const void* Sys() const { return nullptr; }
};

// The stored bytes themselves (never copied), or "Asset <name> not found".
Result<std::span<const uint8_t>> Asset(std::string_view name);
// The file information, or "AssetInfo <name> not found".
Result<AssetFileInfo> AssetInfo(std::string_view name);
// For names known to be in the table; otherwise ends the process with status 2 and
// "asset: Asset(<name>): <error>" on standard error.
std::span<const uint8_t> MustAsset(std::string_view name);

}  // namespace lumra
