#pragma once
// Resolution of font names; needs no font engine, so the client can use it.

#include <string>
#include <string_view>
#include <utility>

namespace lumra {

// ("asset/font/<name>.ttf", true) for a built-in font ("" counts as FreeMono), otherwise
// (name, false): the name is then a font file path.
std::pair<std::string, bool> IsBuiltIn(std::string_view name);

}  // namespace lumra
