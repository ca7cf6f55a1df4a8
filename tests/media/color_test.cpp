/*
 * Checks how a text becomes an SDL colour, which lines that logs, and that a colour reaches the
 * renderer. Each table row gives a text, the wanted colour and the exact log lines; the
 * parameterised test runs `Color` under a log capture and compares both. The last test needs no
 * table: it sets the draw colour, clears a small canvas with it and reads a pixel back.
 */
#include "media/color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../prop/canvas.h"
#include "base/log.h"

namespace lumra {
namespace {

using test::operator==;

struct ColorCase {
    const char* name;
    std::string text;
    SDL_Color want;
    std::vector<std::string> log = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << c.name;
}

// The empty text and the colour names log nothing; other texts are read as three pairs of digits,
// so "22" gives 2 * 16 + 2 = 34. A pair that cannot be read is logged and counts as 0 without
// spoiling the others: "fff" gives ff, then "f" padded with a zero byte, then two zero bytes,
// hence 255, 0, 0. The line with the three values comes last even then.
const ColorCase colorCases[] = {
    {.name = "Empty", .text = "", .want = {255, 255, 255, 255}},
    {.name = "Red", .text = "red", .want = {255, 0, 0, 255}},
    {.name = "Black", .text = "black", .want = {0, 0, 0, 255}},
    {.name = "White", .text = "white", .want = {255, 255, 255, 255}},
    {.name = "Yellow", .text = "yellow", .want = {255, 255, 0, 255}},
    {.name = "Background",
     .text = "222222",
     .want = {34, 34, 34, 255},
     .log = {"r=34, g=34, b=34"}},
    {.name = "MixedCase",
     .text = "FFaa00",
     .want = {255, 170, 0, 255},
     .log = {"r=255, g=170, b=0"}},
    {.name = "ExtraBytesIgnored",
     .text = "ff0000ff",
     .want = {255, 0, 0, 255},
     .log = {"r=255, g=0, b=0"}},
    {.name = "Short",
     .text = "fff",
     .want = {255, 0, 0, 255},
     .log = {R"(Color "fff"[2:4]: reading "0xf\x00" as a hexadecimal byte: invalid syntax)",
             R"(Color "fff"[4:6]: reading "0x\x00\x00" as a hexadecimal byte: invalid syntax)",
             "r=255, g=0, b=0"}},
    {.name = "NamesAreCaseSensitive",
     .text = "Red",
     .want = {0, 0, 0, 255},
     .log = {R"(Color "Red"[0:2]: reading "0xRe" as a hexadecimal byte: invalid syntax)",
             R"(Color "Red"[2:4]: reading "0xd\x00" as a hexadecimal byte: invalid syntax)",
             R"(Color "Red"[4:6]: reading "0x\x00\x00" as a hexadecimal byte: invalid syntax)",
             "r=0, g=0, b=0"}},
    {.name = "Blank",
     .text = " ",
     .want = {0, 0, 0, 255},
     .log = {R"(Color " "[0:2]: reading "0x \x00" as a hexadecimal byte: invalid syntax)",
             R"(Color " "[2:4]: reading "0x\x00\x00" as a hexadecimal byte: invalid syntax)",
             R"(Color " "[4:6]: reading "0x\x00\x00" as a hexadecimal byte: invalid syntax)",
             "r=0, g=0, b=0"}},
    // Only two hexadecimal digits make a pair: no prefixes, signs or separators.
    {.name = "OnlyDigits",
     .text = "0x+1_f",
     .want = {0, 0, 0, 255},
     .log = {R"(Color "0x+1_f"[0:2]: reading "0x0x" as a hexadecimal byte: invalid syntax)",
             R"(Color "0x+1_f"[2:4]: reading "0x+1" as a hexadecimal byte: invalid syntax)",
             R"(Color "0x+1_f"[4:6]: reading "0x_f" as a hexadecimal byte: invalid syntax)",
             "r=0, g=0, b=0"}},
    {.name = "Unprintable",
     .text = "\n1ff09",
     .want = {0, 255, 9, 255},
     .log = {R"(Color "\n1ff09"[0:2]: reading "0x\n1" as a hexadecimal byte: invalid syntax)",
             "r=0, g=255, b=9"}},
};

class ColorFromText : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorFromText, GivesTheColourAndLogLines) {
    const auto& c = GetParam();
    std::vector<std::string> lines;
    SDL_Color got;
    {
        // The block limits the capture to the call of `Color`, so it is gone before the checks
        // below. Each line is copied into a string because the callback gets only a view.
        LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        got = Color(c.text);
    }
    // The channels are cast to int because a stream would print 8-bit values as characters.
    EXPECT_TRUE(got == c.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                               << int(got.a);
    EXPECT_EQ(lines, c.log);
}

INSTANTIATE_TEST_SUITE_P(Color, ColorFromText, testing::ValuesIn(colorCases),
                         [](const auto& info) { return info.param.name; });

TEST(Color, UseColorSetsTheDrawColour) {
    test::Canvas canvas(4, 4);
    ASSERT_TRUE(canvas.Ok());
    // Three different channel values make a swapped pair of channels show up.
    UseColor(canvas.Renderer(), SDL_Color{12, 34, 56, 255});
    // Clearing fills the whole target with the current draw colour, so any one pixel tells which
    // colour was set.
    SDL_RenderClear(canvas.Renderer());
    // The parentheses around the colour keep the macro from taking the commas inside the braces as
    // separators of its arguments.
    EXPECT_TRUE(canvas.At(1, 1) == (SDL_Color{12, 34, 56, 255}));
}

}  // namespace
}  // namespace lumra
