// Standby and GO on a show's cue list, a new list keeping standby, the JSON listing.

#include "show/show.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "show/show_json.h"
#include "show/show_runner.h"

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

enum class Op { Go, Back, Standby };

struct Step {
    Op op;
    size_t index = 0;            // for Standby
    std::string answer;          // what GO or Standby answers; "" for Back
    std::string carried;         // the line GO carried out, "" when none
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
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        std::string carried;
        std::string answer;
        switch (step.op) {
            case Op::Go:
                show.Go(
                    [&](std::string line, Answer answered) {
                        carried = line;
                        answered("OK");
                    },
                    [&](std::string text) { answer = text; });
                break;
            case Op::Back:
                show.Back();
                break;
            case Op::Standby:
                Result<void> done = show.Standby(step.index);
                answer = done ? "OK" : "ERR " + done.error().text;
                break;
        }
        EXPECT_EQ(answer, step.answer);
        EXPECT_EQ(carried, step.carried);
        EXPECT_EQ(show.State().Standby, step.then);
    }
}

const OperationCase operationCases[] = {
    {.name = "go_to_the_end_and_back",
     .cues = {"a", "b"},
     .steps = {{.op = Op::Go, .answer = "OK", .carried = "'-t' 'a'", .then = 1},
               {.op = Op::Go, .answer = "OK", .carried = "'-t' 'b'", .then = std::nullopt},
               {.op = Op::Go, .answer = "ERR the show has ended", .then = std::nullopt},
               {.op = Op::Back, .then = 1},
               {.op = Op::Back, .then = 0},
               {.op = Op::Back, .then = 0},
               {.op = Op::Go, .answer = "OK", .carried = "'-t' 'a'", .then = 1}}},
    {.name = "a_broken_cue_answers_and_is_passed",
     .cues = {"a", "!b", "c"},
     .steps = {{.op = Op::Go, .answer = "OK", .carried = "'-t' 'a'", .then = 1},
               {.op = Op::Go, .answer = "ERR no good: !b", .then = 2},
               {.op = Op::Go, .answer = "OK", .carried = "'-t' 'c'", .then = std::nullopt}}},
    {.name = "any_cue_on_standby",
     .cues = {"a", "b", "c"},
     .steps = {{.op = Op::Standby, .index = 2, .answer = "OK", .then = 2},
               {.op = Op::Standby,
                .index = 3,
                .answer = "ERR no cue 3: the show has 3 cues, from 0",
                .then = 2},
               {.op = Op::Go, .answer = "OK", .carried = "'-t' 'c'", .then = std::nullopt},
               {.op = Op::Standby, .index = 0, .answer = "OK", .then = 0}}},
    {.name = "an_empty_show_has_ended",
     .cues = {},
     .steps = {{.op = Op::Go, .answer = "ERR the show has ended", .then = std::nullopt},
               {.op = Op::Back, .then = std::nullopt},
               {.op = Op::Standby,
                .index = 0,
                .answer = "ERR no cue 0: the show has 0 cues, from 0",
                .then = std::nullopt}}},
};
INSTANTIATE_TEST_SUITE_P(Steps, OperationTest, testing::ValuesIn(operationCases),
                         [](const auto& info) { return info.param.name; });

TEST(ShowGo, LogsEachGoWithTheCuesNumberAndName) {
    std::vector<std::string> lines;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    Show show(listOf({"Act I", "!Act\nII"}));
    auto ok = [](std::string, Answer answer) { answer("OK"); };
    for (int i = 0; i < 3; ++i) show.Go(ok, [](std::string) {});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GO cue 1 of 2: Act I", "GO cue 2 of 2: !Act\\nII"}));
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

// The key presses' thread: GOs and backs carried out in the order they were posted, never
// waited for, and refused past the limit while a cue is being carried out.
TEST(ShowRunner, CarriesOutInOrderAndRefusesPastTheLimit) {
    auto show = std::make_shared<Show>(listOf({"a", "b", "c"}));
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, open = false;
    std::vector<std::string> carried;
    {
        ShowRunner runner(show, [&](std::string line, Answer answer) {
            std::unique_lock lock(mutex);
            carried.push_back(std::move(line));
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            answer("OK");
        });
        ASSERT_TRUE(runner.Post(ShowAction::Go));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
        }
        // The first GO is being carried out: these wait behind it, in their order.
        ASSERT_TRUE(runner.Post(ShowAction::Go));
        ASSERT_TRUE(runner.Post(ShowAction::Back));
        for (int i = 2; i < 64; ++i) ASSERT_TRUE(runner.Post(ShowAction::Back));  // 64 wait
        EXPECT_FALSE(runner.Post(ShowAction::Go));
        {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
        // Once the second GO has been taken there is room again; a last GO, carried out after
        // the backs, shows where standby stood.
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return carried.size() == 2; }));
        }
        ASSERT_TRUE(runner.Post(ShowAction::Go));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return carried.size() == 3; }));
    }
    // GO a, GO b, then backs to the first cue: the last GO carries a out again.
    EXPECT_EQ(carried, (std::vector<std::string>{"'-t' 'a'", "'-t' 'b'", "'-t' 'a'"}));
}

// The console's GO: each posted action's answer comes back, in order, from the runner's thread.
TEST(ShowRunner, AnswersEachPostedAction) {
    auto show = std::make_shared<Show>(listOf({"a", "!b"}));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> answers;
    auto keep = [&](std::string answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
        changed.notify_all();
    };
    {
        ShowRunner runner(show, [](std::string, Answer answer) { answer("OK"); });
        for (ShowAction action : {ShowAction::Go, ShowAction::Go, ShowAction::Go, ShowAction::Back})
            ASSERT_TRUE(runner.Post(action, keep));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 4; }));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"OK", "ERR no good: !b", "ERR the show has ended",
                                                 "OK"}));
    EXPECT_EQ(show->State().Standby, 1u);
}

// Whoever reads the standby cue ahead hears of each cue that goes on standby, once it is there
// (after GO has handed its line on), and of none for a broken cue or the end.
TEST(Show, TellsOfEachCueThatGoesOnStandby) {
    Show show(listOf({"a", "!b", "c"}));
    std::vector<std::string> heard;
    std::vector<std::string> carried;
    show.OnStandby([&](const Cue& cue) { heard.push_back(cue.Name); });
    EXPECT_EQ(heard, std::vector<std::string>{"a"});  // the one on standby now
    auto carryOut = [&](std::string line, Answer answer) {
        // Handed on before the next cue is read ahead.
        carried.push_back(line + " with " + std::to_string(heard.size()) + " heard");
        answer("OK");
    };
    auto ignore = [](std::string) {};
    show.Go(carryOut, ignore);  // a; b is broken: not heard
    show.Go(carryOut, ignore);  // b, broken; c
    show.Go(carryOut, ignore);  // c; the end: not heard
    show.Back();                // c
    ASSERT_TRUE(show.Standby(0));
    EXPECT_FALSE(show.Standby(3));
    show.Replace(listOf({"x", "a"}));  // a, at its new place
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "c", "c", "a", "a"}));
    EXPECT_EQ(carried, (std::vector<std::string>{"'-t' 'a' with 1 heard", "'-t' 'c' with 2 heard"}));
}

}  // namespace
}  // namespace lumra
