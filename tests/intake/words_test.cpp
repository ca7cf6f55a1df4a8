// Splitting a text line into the words of a command line, as a POSIX shell splits a simple
// command, without expanding anything.

#include "intake/words.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> words;
    std::string error;  // when not empty, the split fails with it
};

// In double quotes a backslash disappears before `"`, `\` and `$` but stays before `n`. Quoted and
// bare pieces that touch join into one word, yet an empty pair of quotes standing alone still
// makes an empty word. `#` starts a comment at the start of a word, while `a#b` is kept whole.
const SplitCase kSplitCases[] = {
    {.line = "-t Hello -p center", .words = {"-t", "Hello", "-p", "center"}},
    {.line = "  clear\t ", .words = {"clear"}},
    {.line = "", .words = {}},
    {.line = "   ", .words = {}},
    {.line = "-t 'Act II: the storm'", .words = {"-t", "Act II: the storm"}},
    {.line = R"(-t "say \"hi\" \\ \$HOME \n")", .words = {"-t", R"(say "hi" \ $HOME \n)"}},
    {.line = R"(-t it\'s a\ b)", .words = {"-t", "it's", "a b"}},
    {.line = R"(-t '' "" x)", .words = {"-t", "", "", "x"}},
    {.line = R"(-t a'b'"c"d)", .words = {"-t", "abcd"}},
    {.line = "-t '$(rm -rf /)' `id` $HOME *", .words = {"-t", "$(rm -rf /)", "`id`", "$HOME", "*"}},
    {.line = "-t caf\xC3\xA9", .words = {"-t", "caf\xC3\xA9"}},
    {.line = "clear # the end of act one", .words = {"clear"}},
    {.line = "-t a#b", .words = {"-t", "a#b"}},
    {.line = "-t 'open", .error = "unterminated single quote"},
    {.line = "-t \"open", .error = "unterminated double quote"},
    {.line = "-t end\\", .error = "a backslash ends the line"},
};

class SplitWordsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitWordsTest, SplitsLikeAShell) {
    Result<std::vector<std::string>> words = SplitWords(GetParam().line);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(words) << words.error().text;
        EXPECT_EQ(*words, GetParam().words);
    } else {
        ASSERT_FALSE(words);
        EXPECT_EQ(words.error().text, GetParam().error);
    }
}

// Without a name generator the tests are named by their index in kSplitCases, so inserting a case
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Lines, SplitWordsTest, testing::ValuesIn(kSplitCases));

TEST(SplitWordsTest, TooManyWordsAreRefused) {
    std::string line;
    // Each word brings its own blank, so the line holds exactly kMaxWords words and the "w"
    // appended below starts one more instead of lengthening the last. The expected message spells
    // out 256 and has to follow any change of the limit.
    for (size_t i = 0; i < kMaxWords; ++i) line += "w ";
    EXPECT_TRUE(SplitWords(line));
    EXPECT_EQ(SplitWords(line + "w").error().text, "more than 256 words");
}

}  // namespace
}  // namespace lumra
