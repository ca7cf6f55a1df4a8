/*
 * Checks the quoted form of text, first on whole strings and then one code point at a time. The
 * second table holds code points instead of bytes: utf8 encodes each one, the test sets it between
 * two letters, and Quote's result is compared with either the character itself or its listed
 * escape. The same row also checks IsPrintable, so the two functions cannot drift apart on a
 * listed character.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include "base/printable.h"

namespace lumra {
namespace {

// The expected text includes the surrounding quotation marks.
struct QuoteCase {
    std::string in;
    std::string want;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Escapes) {
    EXPECT_EQ(Quote(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::ValuesIn(std::vector<QuoteCase>{
        {.in = "", .want = R"("")"},
        {.in = "storm", .want = R"("storm")"},
        {.in = "a\"b\\c", .want = R"("a\"b\\c")"},
        {.in = "tab\there\nnl", .want = R"("tab\there\nnl")"},
        {.in = std::string("nul\0x", 5), .want = R"("nul\x00x")"},
        {.in = "\x7f", .want = R"("\x7f")"},
        {.in = "Act II \xe2\x80\x94 \xc3\xa9", .want = "\"Act II \xe2\x80\x94 \xc3\xa9\""},
        {.in = "\xff\xfe", .want = R"("\xff\xfe")"},
        {.in = "\xc2\x85", .want = R"("\u0085")"},
        {.in = "a\xc2\xa0"
               "b",
         .want = R"("a\u00a0b")"},                                  // no-break space
        {.in = "\xe2\x80\x8b", .want = R"("\u200b")"},              // zero-width space
        {.in = "abc\xe2\x80\xaexyz", .want = R"("abc\u202exyz")"},  // right-to-left override
        {.in = "\xe2\x80", .want = R"("\xe2\x80")"},                // cut sequence
        {.in = "\xc0\xaf", .want = R"("\xc0\xaf")"},                // overlong
    }));

// The UTF-8 form of one code point.
std::string utf8(char32_t rune) {
    // The input must be a valid code point: surrogates and values above 0x10FFFF are not checked
    // for.
    std::string out;
    if (rune < 0x80) {
        out += static_cast<char>(rune);
    } else if (rune < 0x800) {
        // The lead byte takes the bits above the low six: 0x0378 gives CD B8.
        out += static_cast<char>(0xC0 | (rune >> 6));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
        // Four bits, then six and six: 0x2029 gives E2 80 A9.
        out += static_cast<char>(0xE0 | (rune >> 12));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    } else {
        // Three bits, then three groups of six: 0x1F600 gives F0 9F 98 80.
        out += static_cast<char>(0xF0 | (rune >> 18));
        out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (rune & 0x3F));
    }
    return out;
}

// One character between "a" and "b": printed as it is, or escaped as `escape`.
struct RuneCase {
    // Shown only when a check fails, to tell which row it was.
    const char* what;
    char32_t rune;
    std::string escape = {};  // empty: printable
};

class QuoteRune : public testing::TestWithParam<RuneCase> {};

TEST_P(QuoteRune, PrintsOrEscapesByCategory) {
    const RuneCase& c = GetParam();
    // The letters on both sides show that an escape neither swallows nor changes its neighbours.
    std::string in = "a" + utf8(c.rune) + "b";
    std::string shown = c.escape.empty() ? utf8(c.rune) : c.escape;
    EXPECT_EQ(Quote(in), "\"a" + shown + "b\"") << c.what;
    // A row without an escape must be printable, and one with an escape must not be.
    EXPECT_EQ(IsPrintable(c.rune), c.escape.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Categories, QuoteRune,
    testing::ValuesIn(std::vector<RuneCase>{
        // Format characters (Cf).
        {"arabic number sign", 0x0600, R"(\u0600)"},
        {"arabic end of ayah", 0x06DD, R"(\u06dd)"},
        {"syriac abbreviation mark", 0x070F, R"(\u070f)"},
        {"mongolian vowel separator", 0x180E, R"(\u180e)"},
        {"word joiner", 0x2060, R"(\u2060)"},
        {"kaithi number sign", 0x110BD, R"(\U000110bd)"},
        {"language tag", 0xE0001, R"(\U000e0001)"},
        {"tag latin capital A", 0xE0041, R"(\U000e0041)"},
        {"cancel tag", 0xE007F, R"(\U000e007f)"},
        // Spaces and separators other than the ASCII space (Z*).
        {"ideographic space", 0x3000, R"(\u3000)"},
        {"paragraph separator", 0x2029, R"(\u2029)"},
        // Unassigned (Cn), in the basic plane and beyond, and non-characters.
        {"unassigned greek", 0x0378, R"(\u0378)"},
        {"unassigned after the tags", 0xE0080, R"(\U000e0080)"},
        {"unassigned plane 4", 0x40000, R"(\U00040000)"},
        {"non-character", 0xFDD0, R"(\ufdd0)"},
        {"last non-character", 0x10FFFF, R"(\U0010ffff)"},
        // Private use (Co) in every plane that has it.
        {"private use", 0xE000, R"(\ue000)"},
        {"private use plane 15", 0xF0000, R"(\U000f0000)"},
        {"private use plane 16", 0x10FFFD, R"(\U0010fffd)"},
        // Printable, including blocks the data lists only by their first and last code points.
        {"combining acute accent", 0x0301},
        {"cjk ideograph", 0x4E00},
        {"last cjk ideograph of the block", 0x9FFF},
        {"hangul syllable", 0xAC00},
        {"cjk extension b", 0x20000},
        {"tangut", 0x17000},
        {"emoji", 0x1F600},
        {"roman numeral", 0x2160},
        {"currency sign", 0x20AC},
        {"tilde", 0x7E},
        {"space", 0x20},
    }));

}  // namespace
}  // namespace lumra
