/*
 * Checks the text form of an Event and the tables that link words to codes. The text is the code's
 * name, a blank and the image path, with long paths cut. The lookups go from word to code and
 * CodeName goes back, so together the tests pin both directions.
 */
#include "event/event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumra {
namespace {

struct TextFormCase {
    int32_t code;
    std::string imageURI;
    std::string want;
};

class TextForm : public testing::TestWithParam<TextFormCase> {};

TEST_P(TextForm, IsTheCodesNameABlankAndTheImage) {
    Event event{.Code = GetParam().code, .ImageURI = GetParam().imageURI};
    EXPECT_EQ(event.String(), GetParam().want);
}

// A code without a name gives an empty name, and the blank stays in front of the path. Paths are
// cut after 512 bytes. In the last row 511 letters are followed by a character of three bytes, 514
// in all; a cut at 512 would keep just its first byte, so the cut moves back to 511.
const TextFormCase textFormCases[] = {
    {.code = 2, .imageURI = "/tmp/a.png", .want = "quit /tmp/a.png"},
    {.code = 1, .imageURI = "", .want = "none "},
    {.code = 10, .imageURI = "/home/u", .want = "pulse /home/u"},
    {.code = 9, .imageURI = "x", .want = "fade_out x"},
    {.code = 8, .imageURI = "x", .want = "rm x"},
    // Codes without a name.
    {.code = 7, .imageURI = "/x", .want = " /x"},
    {.code = 0, .imageURI = "/x", .want = " /x"},
    {.code = -1, .imageURI = "/x", .want = " /x"},
    {.code = 11, .imageURI = "/x", .want = " /x"},
    {.code = INT32_MIN, .imageURI = "", .want = " "},
    // Whole up to the logged length of a path; beyond it, cut with the whole length.
    {.code = 1, .imageURI = std::string(512, 'a'), .want = "none " + std::string(512, 'a')},
    {.code = 1,
     .imageURI = std::string(1 << 20, 'a'),
     .want = "none " + std::string(512, 'a') + "... (1048576 bytes)"},
    // Never half a character: the cut goes back to the start of the one it falls in.
    {.code = 1,
     .imageURI = std::string(511, 'a') + "\xE6\x97\xA5",
     .want = "none " + std::string(511, 'a') + "... (514 bytes)"},
};
INSTANTIATE_TEST_SUITE_P(Event, TextForm, testing::ValuesIn(textFormCases));

struct LookupCase {
    std::string word;
    // A row that leaves out `command` or `effect` expects that lookup to find nothing. So "quit"
    // must be a command with code 2 and must not be an effect.
    std::optional<int32_t> command;
    std::optional<int32_t> effect;
};

class CodeTables : public testing::TestWithParam<LookupCase> {};

TEST_P(CodeTables, MatchWholeWordsExactly) {
    EXPECT_EQ(LookupCommand(GetParam().word), GetParam().command);
    EXPECT_EQ(LookupEffect(GetParam().word), GetParam().effect);
}

const LookupCase lookupCases[] = {
    {.word = "clear", .command = 4},
    {.word = "quit", .command = 2},
    {.word = "pause", .command = 3},
    {.word = "hide", .command = 5},
    {.word = "save", .command = 6},
    {.word = "rm", .command = 8},
    {.word = "none", .effect = 1},
    {.word = "fade_out", .effect = 9},
    {.word = "pulse", .effect = 10},
    {.word = "Quit"},
    {.word = "QUIT"},
    {.word = "fade-out"},
    {.word = "redraw"},
    {.word = "quit "},
    {.word = "rmx"},
    {.word = ""},
};
INSTANTIATE_TEST_SUITE_P(Words, CodeTables, testing::ValuesIn(lookupCases));

TEST(CodeTables, NameExactlyTheNineNamedCodes) {
    // The sizes are pinned so that a new entry in either table fails here until the list of names
    // below is extended with it.
    EXPECT_EQ(std::size(Commands), 6u);
    EXPECT_EQ(std::size(Effects), 3u);
    // The index is the code, so names[2] is "quit". Codes 0 and 7 have no name, and the last entry
    // checks code 11, one past the highest named code.
    const char* names[] = {"",     "none", "quit", "pause",    "clear", "hide",
                           "save", "",     "rm",   "fade_out", "pulse", ""};
    for (int32_t code = 0; code < static_cast<int32_t>(std::size(names)); ++code)
        EXPECT_EQ(CodeName(code), names[code]) << "code " << code;
}

}  // namespace
}  // namespace lumra
