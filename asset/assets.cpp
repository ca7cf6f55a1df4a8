#include "asset/assets.h"

#include <algorithm>
#include <string>
#include <utility>

#include "asset/asset_table.h"
#include "base/fail.h"

namespace lumra {
namespace {

// The entry for `name`, with backslashes read as slashes and nothing else normalised.
const AssetEntry* find(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    for (const AssetEntry& entry : AssetTable())
        if (entry.path == path) return &entry;
    return nullptr;
}

// Runs the loader of `name`; `what` names the lookup in the error texts.
Result<AssetRecord> load(std::string_view name, std::string_view what) {
    const AssetEntry* entry = find(name);
    if (!entry) return Failure(std::string(what) + " " + std::string(name) + " not found");
    Result<AssetRecord> record = entry->loader();
    if (!record)
        return Failure(std::string(what) + " " + std::string(name) +
                       " can't read by error: " + record.error().text);
    return record;
}

}  // namespace

Result<std::span<const uint8_t>> Asset(std::string_view name) {
    return LUMRA_TRY(load(name, "Asset")).bytes;
}

Result<AssetFileInfo> AssetInfo(std::string_view name) {
    return LUMRA_TRY(load(name, "AssetInfo")).info;
}

std::span<const uint8_t> MustAsset(std::string_view name) {
    Result<std::span<const uint8_t>> bytes = Asset(name);
    // Only a broken build gets here: callers pass paths they have just found in the table. The
    // stage cannot go on without its built-in files.
    if (!bytes) Fail("asset: Asset(" + std::string(name) + "): " + bytes.error().text, 2);
    return *bytes;
}

}  // namespace lumra
