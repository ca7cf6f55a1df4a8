#include "media/color.h"

#include <string>

#include "base/hex.h"
#include "base/log.h"
#include "base/quote.h"

namespace lumra {

namespace {

struct NamedColor {
    std::string_view name;
    SDL_Color colour;
};

constexpr NamedColor kNames[] = {
    {"", {255, 255, 255, 255}},      {"red", {255, 0, 0, 255}},      {"black", {0, 0, 0, 255}},
    {"white", {255, 255, 255, 255}}, {"yellow", {255, 255, 0, 255}},
};

// Reads the pair at `offset`; bytes past the end of the text count as NUL bytes. An invalid pair
// gives 0 and one log line naming the colour text (`quoted`, filled on first need), the pair's
// range and what was read.
uint8_t readPair(std::string_view text, size_t offset, std::string& quoted) {
    char pair[2];
    for (size_t i = 0; i < 2; ++i) pair[i] = offset + i < text.size() ? text[offset + i] : '\0';
    int high = HexDigitValue(pair[0]), low = HexDigitValue(pair[1]);
    if (high >= 0 && low >= 0) return static_cast<uint8_t>(high * 16 + low);
    std::string read = "0x" + std::string(pair, 2);
    if (quoted.empty()) quoted = Quote(text);
    Logf("Color %s[%zu:%zu]: reading %s as a hexadecimal byte: invalid syntax", quoted.c_str(),
         offset, offset + 2, Quote(read).c_str());
    return 0;
}

}  // namespace

SDL_Color Color(std::string_view text) {
    for (const auto& named : kNames) {
        if (named.name == text) return named.colour;
    }
    std::string quoted;  // quoted once, for up to three lines
    uint8_t r = readPair(text, 0, quoted);
    uint8_t g = readPair(text, 2, quoted);
    uint8_t b = readPair(text, 4, quoted);
    Logf("r=%d, g=%d, b=%d", r, g, b);
    return SDL_Color{r, g, b, 255};
}

void UseColor(SDL_Renderer* renderer, SDL_Color colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
}

}  // namespace lumra
