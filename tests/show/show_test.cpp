// Standby and GO on a show's cue list through the show's words, as the intake takes them; a new
// list keeping standby; the JSON listing.

#include "show/show.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/words.h"
#include "show/show_json.h"
#include "show/show_words.h"

namespace lumra {
namespace {

// A list of cues named `names`; a name starting with "!" is a broken cue.
CueList listOf(std::vector<std::string> names) {
    CueList list{.File = "/shows/show.txt", .Cues = {}};
    for (const std::string& name : names) {
        bool broken = name.starts_with('!');
        list.Cues.push_back({.Name = name,
                             .Words = "-t " + name,
                             .Line = broken ? "" : "'-t' '" + name + "'",
                             .Error = broken ? "no good: " + name : ""});
    }
    return list;
}

// What a show's word does, as a text line would be answered, and the words it leaves to carry
// out (joined by blanks); "-" for words that are not the show's.
struct Said {
    std::string answer;
    std::string carried;
};
Said say(Show& show, const std::string& line, const ParsedAhead* ahead = nullptr) {
    std::vector<std::string> words = *SplitWords(line);
    std::optional<Result<ShowCue>> done = TakeShowWords(show, words, ahead);
    if (!done) return {"-", ""};
    if (!*done) return {"ERR " + done->error().text, ""};
    std::string carried;
    for (const std::string& word : (*done)->Words) carried += (carried.empty() ? "" : " ") + word;
    if ((*done)->Parsed) carried = "parsed: " + (*done)->Parsed->Text;
    return {"OK", carried};
}

struct Step {
    std::string words;           // the show's word, as a text line says it
    std::string answer;          // what it is answered
    std::string carried;         // the words GO left to carry out, "" when none
    std::optional<size_t> then;  // standby afterwards
};

struct OperationCase {
    std::string name;
    std::vector<std::string> cues;
    std::vector<Step> steps;
};

class OperationTest : public testing::TestWithParam<OperationCase> {};

TEST_P(OperationTest, MovesStandby) {
    Show show(listOf(GetParam().cues));
    EXPECT_EQ(show.State().Standby,
              GetParam().cues.empty() ? std::nullopt : std::optional<size_t>(0));
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.words);
        Said said = say(show, step.words);
        EXPECT_EQ(said.answer, step.answer);
        EXPECT_EQ(said.carried, step.carried);
        EXPECT_EQ(show.State().Standby, step.then);
    }
}

const OperationCase operationCases[] = {
    {.name = "go_to_the_end_and_back",
     .cues = {"a", "b"},
     .steps = {{.words = "go", .answer = "OK", .carried = "-t a", .then = 1},
               {.words = "go", .answer = "OK", .carried = "-t b", .then = std::nullopt},
               {.words = "go", .answer = "ERR the show has ended", .then = std::nullopt},
               {.words = "back", .answer = "OK", .then = 1},
               {.words = "back", .answer = "OK", .then = 0},
               {.words = "back", .answer = "OK", .then = 0},
               {.words = "go", .answer = "OK", .carried = "-t a", .then = 1}}},
    {.name = "a_broken_cue_answers_and_is_passed",
     .cues = {"a", "!b", "c"},
     .steps = {{.words = "go", .answer = "OK", .carried = "-t a", .then = 1},
               {.words = "go", .answer = "ERR no good: !b", .then = 2},
               {.words = "go", .answer = "OK", .carried = "-t c", .then = std::nullopt}}},
    {.name = "any_cue_on_standby",
     .cues = {"a", "b", "c"},
     .steps = {{.words = "standby 2", .answer = "OK", .then = 2},
               {.words = "standby 3",
                .answer = "ERR no cue 3: the show has 3 cues, from 0",
                .then = 2},
               {.words = "go", .answer = "OK", .carried = "-t c", .then = std::nullopt},
               {.words = "standby 0", .answer = "OK", .then = 0}}},
    {.name = "an_empty_show_has_ended",
     .cues = {},
     .steps = {{.words = "go", .answer = "ERR the show has ended", .then = std::nullopt},
               {.words = "back", .answer = "OK", .then = std::nullopt},
               {.words = "standby 0",
                .answer = "ERR no cue 0: the show has 0 cues, from 0",
                .then = std::nullopt}}},
    // Words that say more or less than the show's words take change nothing; other words are
    // cues, not the show's.
    {.name = "malformed_words_change_nothing",
     .cues = {"a", "b"},
     .steps =
         {{.words = "go now", .answer = "ERR go takes no other words", .then = 0},
          {.words = "back 1", .answer = "ERR back takes no other words", .then = 0},
          {.words = "standby", .answer = "ERR standby takes one cue number, from 0", .then = 0},
          {.words = "standby 1 2", .answer = "ERR standby takes one cue number, from 0", .then = 0},
          {.words = "standby -1", .answer = "ERR standby takes one cue number, from 0", .then = 0},
          {.words = "standby 1x", .answer = "ERR standby takes one cue number, from 0", .then = 0},
          {.words = "standby 99999999999999999999999",
           .answer = "ERR standby takes one cue number, from 0",
           .then = 0},
          {.words = "-t go", .answer = "-", .then = 0},
          {.words = "GO", .answer = "-", .then = 0}}},
};
INSTANTIATE_TEST_SUITE_P(Steps, OperationTest, testing::ValuesIn(operationCases),
                         [](const auto& info) { return info.param.name; });

// Numbered from 0, as the console lists the cues and `standby N` names them.
TEST(ShowGo, LogsEachGoWithTheCuesNumberAndName) {
    std::vector<std::string> lines;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    Show show(listOf({"Act I", "!Act\nII"}));
    for (int i = 0; i < 3; ++i) say(show, "go");
    EXPECT_EQ(lines, (std::vector<std::string>{"GO cue 0 (cues 0 to 1): Act I",
                                               "GO cue 1 (cues 0 to 1): !Act\\nII"}));
}

// The standby cue's record, parsed ahead, is carried out by its GO in place of its words; a
// record kept for another line (the cue changed since) is not.
TEST(ShowGo, TakesTheRecordParsedAheadForTheSameLine) {
    Show show(listOf({"a", "b", "c"}));
    ParsedAhead ahead;
    Event record;
    record.Text = "a, parsed";
    ahead.Keep("'-t' 'a'", record);
    EXPECT_EQ(say(show, "go", &ahead).carried, "parsed: a, parsed");
    EXPECT_EQ(say(show, "go", &ahead).carried, "-t b");
    record.Text = "c, as it was";
    ahead.Keep("'-t' 'c' 'before'", record);
    EXPECT_EQ(say(show, "go", &ahead).carried, "-t c");
}

struct ReplaceCase {
    std::string name;
    std::vector<std::string> before;
    std::optional<size_t> standby;
    std::vector<std::string> after;
    std::optional<size_t> then;
};

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, KeepsStandby) {
    Show show(listOf(GetParam().before));
    if (GetParam().standby)
        ASSERT_TRUE(show.Standby(*GetParam().standby));
    else
        while (show.Go()) {
        }
    show.Replace(listOf(GetParam().after));
    EXPECT_EQ(show.State().Standby, GetParam().then);
    EXPECT_EQ(show.State().List.Cues.size(), GetParam().after.size());
}

const ReplaceCase replaceCases[] = {
    {.name = "same_name_moved",
     .before = {"a", "b", "c"},
     .standby = 1,
     .after = {"x", "a", "c", "b"},
     .then = 3},
    {.name = "name_gone_same_place",
     .before = {"a", "b", "c"},
     .standby = 1,
     .after = {"a", "c", "d"},
     .then = 1},
    {.name = "shorter_list_ends",
     .before = {"a", "b", "c"},
     .standby = 2,
     .after = {"a", "b"},
     .then = std::nullopt},
    {.name = "ended_show_goes_on_with_new_cues",
     .before = {"a", "b"},
     .standby = std::nullopt,
     .after = {"a", "b", "c"},
     .then = 2},
    {.name = "nearest_of_several_with_the_name",
     .before = {"a", "b", "a", "c"},
     .standby = 2,
     .after = {"a", "x", "b", "a", "c"},
     .then = 3},
    {.name = "emptied", .before = {"a"}, .standby = 0, .after = {}, .then = std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Lists, ReplaceTest, testing::ValuesIn(replaceCases),
                         [](const auto& info) { return info.param.name; });

TEST(ShowJson, ListsTheCuesAndStandby) {
    Show show(listOf({"a \"quoted\" name", "!b"}));
    nlohmann::json body = nlohmann::json::parse(ShowJson(show.State()));
    EXPECT_EQ(body, nlohmann::json::parse(R"({"file": "/shows/show.txt", "cues": [
        {"name": "a \"quoted\" name", "words": "-t a \"quoted\" name", "error": null},
        {"name": "!b", "words": "-t !b", "error": "no good: !b"}], "standby": 0})"));
    // The keys in the documented order, and no standby once the show has ended.
    show.Go();
    show.Go();
    std::string ended = ShowJson(show.State());
    EXPECT_TRUE(ended.starts_with(R"({"file":"/shows/show.txt","cues":[{"name":)")) << ended;
    EXPECT_TRUE(ended.ends_with(R"("standby":null})")) << ended;
}

TEST(ShowJson, ReplacesBytesThatAreNotUtf8) {
    CueList list{.File = "/s\xff.txt",
                 .Cues = {{.Name = "\xc3(", .Words = "w", .Line = "l", .Error = ""}}};
    nlohmann::json body = nlohmann::json::parse(ShowJson({.List = list, .Standby = 0}));
    EXPECT_EQ(body["file"], "/s\xef\xbf\xbd.txt");
    EXPECT_EQ(body["cues"][0]["name"], "\xef\xbf\xbd(");
}

}  // namespace
}  // namespace lumra

namespace lumra {
namespace {

// Whoever reads the standby cue ahead hears of each cue that goes on standby, once it is there
// (after every GO, back and standby, whoever said it), and of none for a broken cue or the end.
TEST(Show, TellsOfEachCueThatGoesOnStandby) {
    Show show(listOf({"a", "!b", "c"}));
    std::vector<std::string> heard;
    show.OnStandby([&](const Cue& cue) { heard.push_back(cue.Name); });
    EXPECT_EQ(heard, std::vector<std::string>{"a"});  // the one on standby now
    say(show, "go");                                  // a; b is broken: not heard
    say(show, "go");                                  // b, broken; c
    say(show, "go");                                  // c; the end: not heard
    say(show, "go");                                  // the end: nothing moves
    say(show, "back");                                // c
    say(show, "standby 0");                           // a
    say(show, "standby 3");                           // no such cue: nothing moves
    show.Replace(listOf({"x", "a"}));                 // a, at its new place
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "c", "c", "a", "a"}));
}

}  // namespace
}  // namespace lumra
