// The show file's format: cue lines in the words of a text line, names from comments, broken
// lines with their reasons, paths taken from the show's folder, the limits.

#include "show/cue_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/words.h"
#include "cli/cue.h"

namespace lumra {
namespace {

// A show folder with one picture in it, removed at the end.
class ShowFolder : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/lumra-show-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before a test looks for it. They are no real image: parsing a cue only needs the file to
        // be there.
        std::ofstream(dir + "/pic.png") << "a picture";
        // Serves as a step in `sub/../pic.png`, as a working directory, and as a path that is no
        // regular file.
        std::filesystem::create_directory(dir + "/sub");
    }
    // Removes the folder with its contents, so a test may write further files into it without
    // cleaning up.
    void TearDown() override { std::filesystem::remove_all(dir); }

    // `text` with {dir} replaced by the folder.
    std::string inDir(std::string text) const {
        // Each round replaces the first {dir} left, 5 being its length, and the loop ends when
        // none is found. This relies on the folder's own path not containing {dir}. Text with two
        // of them takes two rounds.
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
        return text;
    }
    // Nothing is written to show.txt here. The path only gives the list its File and the folder
    // that relative paths start from.
    CueList parse(std::string_view text) const {
        return ParseCueList(text, dir + "/show.txt", WordsInFolder);
    }

    // Absolute and without a slash at the end, so tests append "/name" to it.
    std::string dir;
};

// One cue as it should come out. In each case of the table exactly one of `line` and `error` is
// empty.
struct Expected {
    std::string name;
    std::string words;
    std::string line;   // {dir} for the folder; empty for a broken cue
    std::string error;  // a part of the reason; empty for a cue that parsed
};

struct FormatCase {
    std::string name;
    std::string text;
    std::vector<Expected> cues;
};

// ShowFolder is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FormatTest : public ShowFolder, public testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, ReadsTheCues) {
    // The folder's name is known only once SetUp has run, so the table holds {dir} and both the
    // input and the expectations are filled in here.
    CueList list = parse(inDir(GetParam().text));
    EXPECT_EQ(list.File, dir + "/show.txt");
    // Has to stop the test on a mismatch, as the loop uses the same index for both lists.
    ASSERT_EQ(list.Cues.size(), GetParam().cues.size());
    for (size_t i = 0; i < list.Cues.size(); ++i) {
        const Cue& cue = list.Cues[i];
        const Expected& expected = GetParam().cues[i];
        SCOPED_TRACE("cue " + std::to_string(i));
        EXPECT_EQ(cue.Name, inDir(expected.name));
        EXPECT_EQ(cue.Words, inDir(expected.words));
        EXPECT_EQ(cue.Line, inDir(expected.line));
        if (expected.error.empty()) {
            EXPECT_FALSE(cue.Broken()) << cue.Error;
        } else {
            // Only a part of the reason is compared. That a broken cue has no line to carry out is
            // already checked above, where `expected.line` is empty.
            EXPECT_NE(cue.Error.find(inDir(expected.error)), std::string::npos) << cue.Error;
            // A reason has to fit on one line, whatever the parser's message holds.
            EXPECT_EQ(cue.Error.find('\n'), std::string::npos);
        }
    }
}

// `Words` keeps the cue as typed, while `Line` quotes each word anew: `it\'s` is the word it's,
// written as 'it'\''s' by closing the quote, escaping one and opening it again. A # inside a word,
// as in `a#b`, starts no comment. A relative path is joined to the folder and tidied, so
// `sub/../pic.png` becomes `{dir}/pic.png`, but the absolute `{dir}/./pic.png` stays as written.
const FormatCase formatCases[] = {
    {.name = "name_from_comment",
     .text = "-t 'Act II' -p center -fs 96   # Act II title\n",
     .cues = {{.name = "Act II title",
               .words = "-t 'Act II' -p center -fs 96",
               .line = "'-t' 'Act II' '-p' 'center' '-fs' '96'",
               .error = ""}}},
    {.name = "named_by_words",
     .text = "  -t hello\t\n-t bye #   \n",
     .cues = {{.name = "-t hello", .words = "-t hello", .line = "'-t' 'hello'", .error = ""},
              {.name = "-t bye", .words = "-t bye", .line = "'-t' 'bye'", .error = ""}}},
    {.name = "blank_and_comment_lines",
     .text = "# Act I\n\n   \n\t# house lights\n-t a\n\n# end\n",
     .cues = {{.name = "-t a", .words = "-t a", .line = "'-t' 'a'", .error = ""}}},
    {.name = "quotes_and_escapes",
     .text = "-t \"say \\\"hi\\\"\"  # it's # all one name\n"
             "-t it\\'s\n"
             "-t a#b\\ '# kept' # name\n",
     .cues = {{.name = "it's # all one name",
               .words = "-t \"say \\\"hi\\\"\"",
               .line = "'-t' 'say \"hi\"'",
               .error = ""},
              {.name = "-t it\\'s", .words = "-t it\\'s", .line = "'-t' 'it'\\''s'", .error = ""},
              {.name = "name",
               .words = "-t a#b\\ '# kept'",
               .line = "'-t' 'a#b # kept'",
               .error = ""}}},
    {.name = "windows_line_ends_and_byte_order_mark",
     .text = "\xEF\xBB\xBF-t a # A\r\n-t b\r\n",
     .cues = {{.name = "A", .words = "-t a", .line = "'-t' 'a'", .error = ""},
              {.name = "-t b", .words = "-t b", .line = "'-t' 'b'", .error = ""}}},
    {.name = "no_line_end_at_the_end",
     .text = "-t a",
     .cues = {{.name = "-t a", .words = "-t a", .line = "'-t' 'a'", .error = ""}}},
    {.name = "paths_from_the_show_folder",
     .text = "-i pic.png -p center # picture\n"
             "-i=sub/../pic.png\n"
             "--image {dir}/./pic.png\n"
             "-f fonts/title.ttf -t a\n"
             "--font=FreeSans -t a\n"
             "-t pic.png\n",
     .cues =
         {{.name = "picture",
           .words = "-i pic.png -p center",
           .line = "'-i' '{dir}/pic.png' '-p' 'center'",
           .error = ""},
          {.name = "-i=sub/../pic.png",
           .words = "-i=sub/../pic.png",
           .line = "'-i={dir}/pic.png'",
           .error = ""},
          {.name = "--image {dir}/./pic.png",
           .words = "--image {dir}/./pic.png",
           .line = "'--image' '{dir}/./pic.png'",
           .error = ""},
          {.name = "-f fonts/title.ttf -t a",
           .words = "-f fonts/title.ttf -t a",
           .line = "'-f' '{dir}/fonts/title.ttf' '-t' 'a'",
           .error = ""},
          {.name = "--font=FreeSans -t a",
           .words = "--font=FreeSans -t a",
           .line = "'--font=FreeSans' '-t' 'a'",
           .error = ""},
          {.name = "-t pic.png", .words = "-t pic.png", .line = "'-t' 'pic.png'", .error = ""}}},
    {.name = "broken_lines",
     .text = "-t 'open   # never closed\n"
             "-i missing.png # Missing\n"
             "--bogus 1\n"
             "-s\n"
             "dance\n"
             "-t fine\n",
     .cues = {{.name = "-t 'open   # never closed",
               .words = "-t 'open   # never closed",
               .line = "",
               .error = "unterminated single quote"},
              {.name = "Missing",
               .words = "-i missing.png",
               .line = "",
               .error = "stat {dir}/missing.png: no such file"},
              {.name = "--bogus 1",
               .words = "--bogus 1",
               .line = "",
               .error = "flag provided but not defined: -bogus"},
              {.name = "-s", .words = "-s", .line = "", .error = "starts a stage"},
              {.name = "dance", .words = "dance", .line = "", .error = "Unknown command"},
              {.name = "-t fine", .words = "-t fine", .line = "'-t' 'fine'", .error = ""}}},
};
// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, FormatTest, testing::ValuesIn(formatCases),
                         [](const auto& info) { return info.param.name; });

// The line a cue carries out reads, from any working directory, as its words read in the show
// folder: the same record.
// A show for several stages: `@` prefixes, on a cue's line or an indented line below it.
struct PartsCase {
    std::string name;
    std::string text;
    std::string line;                // this stage's line of the first cue; {dir} for the folder
    std::vector<StagePart> parts;    // of the first cue; {dir} in lines for the folder
    // When set, the test compares only the number of cues and this reason; `line` and `parts` are
    // then not looked at.
    std::string error = {};          // a part of the first cue's reason
    // Broken cues count too, while an indented `@` line below a cue adds none.
    size_t cues = 1;
};

class PartsTest : public ShowFolder, public testing::WithParamInterface<PartsCase> {};

TEST_P(PartsTest, ReadsTheStagesWords) {
    const PartsCase& c = GetParam();
    CueList list = parse(inDir(c.text));
    ASSERT_EQ(list.Cues.size(), c.cues);
    // Each case expects at least one cue, so after the check above there is a first one.
    const Cue& cue = list.Cues.front();
    if (!c.error.empty()) {
        EXPECT_NE(cue.Error.find(c.error), std::string::npos) << cue.Error;
        return;
    }
    EXPECT_EQ(cue.Error, "");
    EXPECT_EQ(cue.Line, inDir(c.line));
    // The parameter is const, so the parts are copied before {dir} is filled in. Order counts in
    // the comparison: parts must come as the lines name them.
    std::vector<StagePart> parts = c.parts;
    for (StagePart& part : parts) part.Line = inDir(part.Line);
    EXPECT_EQ(cue.Parts, parts);
}

// In the first case the two indented `@` lines join cue One, `@a,b` making one part for two
// stages, and the unindented `-t Two` starts the second cue. An empty `line` without an error is a
// cue with words for other stages only, unlike in the format cases, where it marks a broken one.
const std::vector<PartsCase> partsCases = {
    {.name = "IndentedLineContinuesTheCue",
     .text = "-t Bonjour # One\n    @right -t Hello\n\t@a,b -i pic.png\n-t Two\n",
     .line = "'-t' 'Bonjour'",
     .parts = {{{"right"}, "'-t' 'Hello'"}, {{"a", "b"}, "'-i' '{dir}/pic.png'"}},
     .cues = 2},
    {.name = "AllOnTheCuesOwnLine",
     .text = "@all -bgc 000000 clear # Black\n",
     .line = "",
     .parts = {{{"all"}, "'-bgc' '000000' 'clear'"}}},
    // Without @ an indented line is a cue of its own, as it always was.
    {.name = "IndentedWithoutPrefixIsACue",
     .text = "-t One\n    -t Two\n",
     .line = "'-t' 'One'",
     .parts = {},
     .cues = 2},
    {.name = "FirstLineIndented",
     .text = "  @b -t Hi\n",
     .line = "",
     .parts = {{{"b"}, "'-t' 'Hi'"}}},
    {.name = "NameWithSlash",
     .text = "@a/b -t x\n",
     .line = "",
     .parts = {},
     .error = "a stage's name after @ is 1 to 64 letters"},
    {.name = "EmptyName", .text = "@a,,b -t x\n", .line = "", .parts = {}, .error = "@a,,b"},
    {.name = "NoWords", .text = "-t x\n  @a\n", .line = "", .parts = {}, .error = "no words for @a"},
    {.name = "TooManyStages",
     .text = [] {
         // The first line names 60 stages, s0 to s59, and the second 5 more. Neither passes 64
         // alone, but together they make 65, so the limit has to be counted over the whole cue.
         std::string text = "-t x\n  @s0";
         for (int i = 1; i < 60; ++i) text += ",s" + std::to_string(i);
         text += " -t y\n  @t0,t1,t2,t3,t4 -t z\n";
         return text;
     }(),
     .line = "",
     .parts = {},
     .error = "a cue names at most 64 stages"},
};

INSTANTIATE_TEST_SUITE_P(Stages, PartsTest, testing::ValuesIn(partsCases),
                         [](const testing::TestParamInfo<PartsCase>& info) {
                             return info.param.name;
                         });

TEST_F(ShowFolder, CarriedOutLineMeansTheSameFromAnywhere) {
    CueList list = parse("-i 'pic.png' -t \"it's\" -f sub/x.ttf -p center\n");
    ASSERT_EQ(list.Cues.size(), 1u);
    // Goes the whole way round: the quoted line is split into words again and those are parsed
    // without being told the show's folder, so the paths must already be absolute. No `sub/x.ttf`
    // exists, as a font's path is completed without the file being there.
    Result<std::vector<std::string>> words = SplitWords(list.Cues[0].Line);
    ASSERT_TRUE(words);
    Result<Event> event = CueFromWords(*words);
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(event->ImageURI, dir + "/pic.png");
    EXPECT_EQ(event->Font, dir + "/sub/x.ttf");
    EXPECT_EQ(event->Text, "it's");
}

TEST_F(ShowFolder, WithoutWordsEveryCueIsBroken) {
    // An empty FolderWords takes the place of the parser. The cue, which would otherwise parse, is
    // still listed, with this reason.
    CueList list = ParseCueList("-t a\n", dir + "/show.txt", FolderWords());
    ASSERT_EQ(list.Cues.size(), 1u);
    EXPECT_EQ(list.Cues[0].Error, "the stage takes only binary records");
}

TEST_F(ShowFolder, TakesAtMostTheLimitOfCues) {
    std::string text;
    // A comment line follows each cue to show that only cues count: were lines counted, the last
    // cue kept would be far below 4095.
    for (int i = 0; i < 4100; ++i) text += "-t " + std::to_string(i) + "\n# x\n";
    CueList list = parse(text);
    // The first 4096 cues are kept, numbers 0 to 4095, and the 4 after them are dropped.
    ASSERT_EQ(list.Cues.size(), 4096u);
    EXPECT_EQ(list.Cues.back().Name, "-t 4095");
}

TEST_F(ShowFolder, ReadsAFileRelativeToTheWorkingDirectory) {
    std::ofstream(dir + "/show.txt") << "-i pic.png # one\n";
    // The working directory belongs to the whole process, and TearDown deletes the one entered
    // here. It is put back before the first ASSERT, which could leave the test early.
    std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir + "/sub");
    Result<CueList> list = ReadCueList("../show.txt", WordsInFolder);
    std::filesystem::current_path(before);
    ASSERT_TRUE(list) << list.error().text;
    // `../show.txt` seen from `sub` comes out absolute and without the `..`, and the cue's picture
    // is found from that folder, not from `sub`.
    EXPECT_EQ(list->File, dir + "/show.txt");
    ASSERT_EQ(list->Cues.size(), 1u);
    EXPECT_EQ(list->Cues[0].Line, "'-i' '" + dir + "/pic.png'");
}

TEST_F(ShowFolder, RefusesFilesItCannotRead) {
    Result<CueList> missing = ReadCueList(dir + "/none.txt", WordsInFolder);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text.find(dir + "/none.txt: cannot be opened"), std::string::npos)
        << missing.error().text;

    // On Linux a directory can be opened for reading though not read, so a successful open alone
    // must not count as a file.
    EXPECT_FALSE(ReadCueList(dir + "/sub", WordsInFolder));

    // 1 MiB and a byte: refused.
    std::ofstream(dir + "/large.txt") << std::string(1 << 20, '#') << "\n";
    Result<CueList> large = ReadCueList(dir + "/large.txt", WordsInFolder);
    ASSERT_FALSE(large);
    EXPECT_NE(large.error().text.find("over the limit of 1048576"), std::string::npos)
        << large.error().text;

    // 1048575 signs and the line end make exactly 1048576 bytes, which is still accepted. The
    // content is one long comment, so a file without any cue is no error either.
    std::ofstream(dir + "/full.txt") << std::string((1 << 20) - 1, '#') << "\n";
    EXPECT_TRUE(ReadCueList(dir + "/full.txt", WordsInFolder));
}

// The example show folder stays a show that runs whole.
TEST(ExampleShow, EveryCueParses) {
    // The macro must be a string literal, as it is joined to the rest of the path at compile time.
    Result<CueList> list = ReadCueList(LUMRA_EXAMPLES_DIR "/show/show.txt", WordsInFolder);
    ASSERT_TRUE(list) << list.error().text;
    // Without a least number, an empty list would pass the loop below with nothing checked.
    EXPECT_GE(list->Cues.size(), 3u);
    for (const Cue& cue : list->Cues) EXPECT_FALSE(cue.Broken()) << cue.Name << ": " << cue.Error;
}

}  // namespace
}  // namespace lumra
