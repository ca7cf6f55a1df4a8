/*
 * Finds codes by scanning the command or effect table for a name, and names by indexing one array
 * built from both tables at compile time.
 */
#include "event/event.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/path_text.h"

namespace lumra {
namespace {

std::optional<int32_t> lookup(std::span<const NamedCode> table, std::string_view name) {
    for (const NamedCode& entry : table)
        if (entry.name == name) return entry.code;
    return std::nullopt;
}

// codeNames: every command and then every effect, by code.
constexpr auto codeNames = [] {
    // The highest code, 10, gives 11 slots; a higher one in either table needs a larger array.
    // Codes in neither table, such as 0 and 7, keep an empty name.
    std::array<std::string_view, kCodePulse + 1> names{};
    for (const NamedCode& entry : Commands) names[entry.code] = entry.name;
    for (const NamedCode& entry : Effects) names[entry.code] = entry.name;
    return names;
}();

}  // namespace

std::optional<int32_t> LookupCommand(std::string_view word) {
    return lookup(Commands, word);
}

std::optional<int32_t> LookupEffect(std::string_view name) {
    return lookup(Effects, name);
}

std::string_view CodeName(int32_t code) {
    // Negative codes are rejected before the cast, which would turn -1 into a huge index.
    if (code < 0 || static_cast<size_t>(code) >= codeNames.size()) return {};
    return codeNames[static_cast<size_t>(code)];
}

std::string Event::String() const {
    std::string_view name = CodeName(Code);
    std::string text;
    text.reserve(name.size() + 1 + std::min(ImageURI.size(), kMaxLoggedPathBytes + 32));
    text.append(name).append(" ").append(CutForLog(ImageURI));
    return text;
}

}  // namespace lumra
