/*
 * Feeds argument lists to FlagSet::Parse and checks three outcomes: what lands in the bound
 * variables, which words are left over as positional, and which error text comes back. One table
 * covers the syntax with a switch, a text and an integer that each go by two names; the other
 * covers the spellings a switch accepts. Flags write through pointers, so the variables are
 * declared before the FlagSet and read after Parse returns.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumra {
namespace {

// A switch, a text and an integer, each with a short and a long name.
struct Values {
    // The defaults are what a row expects for flags it does not set. A row with just .text
    // therefore also checks that the switch stays false and the number stays 7.
    bool on = false;
    std::string text = "default";
    int64_t number = 7;

    bool operator==(const Values&) const = default;
};

struct Parse {
    std::string name;
    std::vector<std::string> args;
    Values values = {};
    std::vector<std::string> positional = {};
    std::string error = {};  // "help" for a help request
};

class FlagSyntax : public testing::TestWithParam<Parse> {};

TEST_P(FlagSyntax, SetsValuesAndStopsAtWords) {
    const Parse& parse = GetParam();
    Values values;
    FlagSet flags;
    // Both names are bound to one variable, so the names can override each other: "-t a --text b"
    // must end with "b", and "-s=1 -start=false" must end with false.
    flags.Switch("s", &values.on);
    flags.Switch("start", &values.on);
    flags.Text("t", &values.text);
    flags.Text("text", &values.text);
    flags.Integer("x", &values.number);
    flags.Integer("number", &values.number);

    Result<Arguments> arguments = flags.Parse(parse.args);
    // This test has to come before the one for errors, because "help" is a non-empty string too. A
    // help request is a successful result with `help` set, and the values are not compared for it.
    if (parse.error == "help") {
        ASSERT_TRUE(arguments) << arguments.error().text;
        EXPECT_TRUE(arguments->help);
        return;
    }
    if (!parse.error.empty()) {
        ASSERT_FALSE(arguments);
        EXPECT_EQ(arguments.error().text, parse.error);
        return;
    }
    ASSERT_TRUE(arguments) << arguments.error().text;
    EXPECT_FALSE(arguments->help);
    EXPECT_EQ(arguments->positional, parse.positional);
    EXPECT_EQ(values, parse.values);
}

// A value follows an equals sign, split at the first one, or is the next argument whatever it
// looks like: "--text=a=b" gives "a=b", and "-t --start" gives the text "--start" and leaves the
// switch off. A switch takes a value only after an equals sign, so "-s false" turns it on and
// leaves "false" as the first positional word. Errors about a named flag show it with one dash,
// however many were typed.
const Parse parses[] = {
    {.name = "Nothing", .args = {}},
    {.name = "OneOrTwoDashes",
     .args = {"-s", "--text", "a", "-number", "3"},
     .values = {.on = true, .text = "a", .number = 3}},
    {.name = "EqualsValue",
     .args = {"--text=a=b", "-x=-2"},
     .values = {.text = "a=b", .number = -2}},
    {.name = "EmptyEqualsValue", .args = {"-t="}, .values = {.text = ""}},
    {.name = "NextArgumentWhateverItIs",
     .args = {"-t", "--start", "-x", "-1"},
     .values = {.text = "--start", .number = -1}},
    {.name = "LastWins",
     .args = {"-t", "a", "--text", "b", "-s=1", "-start=false"},
     .values = {.text = "b"}},
    {.name = "SwitchNeverTakesTheNext",
     .args = {"-s", "false"},
     .values = {.on = true},
     .positional = {"false"}},
    {.name = "StopsAtFirstWord", .args = {"quit", "-t", "a"}, .positional = {"quit", "-t", "a"}},
    {.name = "StopsAtLoneDash",
     .args = {"-s", "-", "-t"},
     .values = {.on = true},
     .positional = {"-", "-t"}},
    {.name = "StopsAtEmpty", .args = {"", "-s"}, .positional = {"", "-s"}},
    {.name = "DoubleDashIsDropped", .args = {"--", "--", "-s"}, .positional = {"--", "-s"}},
    {.name = "ThreeDashes", .args = {"---s"}, .error = "bad flag syntax: ---s"},
    {.name = "OnlyDashes", .args = {"-", "--", "---"}, .positional = {"-", "--", "---"}},
    {.name = "EqualsName", .args = {"--=s"}, .error = "bad flag syntax: --=s"},
    {.name = "Undefined", .args = {"--nope=1"}, .error = "flag provided but not defined: -nope"},
    {.name = "UndefinedBeatsLaterWord",
     .args = {"-S", "quit"},
     .error = "flag provided but not defined: -S"},
    {.name = "Help", .args = {"-s", "--help", "--nope"}, .error = "help"},
    {.name = "ShortHelpWithValue", .args = {"-h=x"}, .error = "help"},
    {.name = "NoValueLeft", .args = {"-x"}, .error = "flag needs an argument: -x"},
    {.name = "BadInteger",
     .args = {"-number", "1e3"},
     .error = "invalid value \"1e3\" for flag -number: invalid syntax"},
    {.name = "IntegerOverflow",
     .args = {"-x=0x8000000000000000"},
     .error = "invalid value \"0x8000000000000000\" for flag -x: value out of range"},
    {.name = "BadSwitch",
     .args = {"-s=yes"},
     .error = "invalid boolean value \"yes\" for -s: invalid syntax"},
    {.name = "EmptySwitch",
     .args = {"--start="},
     .error = "invalid boolean value \"\" for -start: invalid syntax"},
    {.name = "QuotedValue",
     .args = {"-s=\"\t"},
     .error = "invalid boolean value \"\\\"\\t\" for -s: invalid syntax"},
};
// The row names become test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Flags, FlagSyntax, testing::ValuesIn(parses),
                         [](const auto& info) { return info.param.name; });

struct Spelling {
    std::string text;
    std::optional<bool> value;  // none: rejected
};

class SwitchValue : public testing::TestWithParam<Spelling> {};

TEST_P(SwitchValue, AcceptsSixSpellingsEach) {
    const Spelling& spelling = GetParam();
    // Both starting values are needed. Starting from false alone, the "false" rows would pass even
    // if Parse wrote nothing, and a rejected text that still cleared the switch would go
    // unnoticed.
    for (bool before : {false, true}) {
        bool on = before;
        FlagSet flags;
        flags.Switch("s", &on);
        std::vector<std::string> args{"-s=" + spelling.text};
        auto parsed = flags.Parse(args);
        EXPECT_EQ(parsed.has_value(), spelling.value.has_value());
        EXPECT_EQ(on, spelling.value.value_or(before));
    }
}

// `{}` is an empty optional, so the last row expects rejection. Case matters ("TRUE" and "True"
// pass, "tRUE" does not), and a leading blank is not trimmed.
const Spelling spellings[] = {
    {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
    {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
    {"yes", {}},  {"tRUE", {}}, {"2", {}},    {" true", {}},    {"", {}},
};
// These cases keep their numbers as names, because texts such as " true" and "" cannot be test
// names.
INSTANTIATE_TEST_SUITE_P(Flags, SwitchValue, testing::ValuesIn(spellings));

}  // namespace
}  // namespace lumra
