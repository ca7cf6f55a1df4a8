/*
 * Counts a font as built in exactly when AssetInfo finds its path; any error means a file path.
 */
#include "asset/font_names.h"

#include "asset/assets.h"

namespace lumra {

std::pair<std::string, bool> IsBuiltIn(std::string_view name) {
    std::string resolved(name.empty() ? "FreeMono" : name);
    std::string path = "asset/font/" + resolved + ".ttf";
    if (AssetInfo(path)) return {path, true};
    return {resolved, false};
}

}  // namespace lumra
