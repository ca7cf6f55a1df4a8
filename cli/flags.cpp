/*
 * Parses command-line words into variables the caller owns. Switch, Text and Integer each register
 * a name with a pointer, and Parse then looks up each flag, writes its value through that pointer
 * and returns the remaining words as positional. The pointers must stay valid for as long as Parse
 * may be called. Values are written as they are met, so a failure leaves earlier flags already
 * stored.
 */
#include "cli/flags.h"

#include <optional>

#include "base/error.h"
#include "base/quote.h"
#include "cli/numbers.h"

namespace lumra {
namespace {

// The six spellings of each value, nothing else.
std::optional<bool> parseSwitch(std::string_view text) {
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"})
        if (text == yes) return true;
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"})
        if (text == no) return false;
    return std::nullopt;
}

}  // namespace

void FlagSet::Switch(std::string name, bool* value) {
    flags.push_back({.name = std::move(name), .on = value});
}

void FlagSet::Text(std::string name, std::string* value) {
    flags.push_back({.name = std::move(name), .text = value});
}

void FlagSet::Integer(std::string name, int64_t* value) {
    flags.push_back({.name = std::move(name), .number = value});
}

// A linear search, so of two flags registered under one name the first wins. The pointer refers
// into flags and is good only until the next registration.
const FlagSet::Flag* FlagSet::find(std::string_view name) const {
    for (const Flag& flag : flags)
        if (flag.name == name) return &flag;
    return nullptr;
}

// The pointer that was set at registration decides the type, with text as the fallback. A value
// that doesn't parse leaves its variable untouched.
Result<void> FlagSet::store(const Flag& flag, const std::string& value) const {
    if (flag.on) {
        std::optional<bool> on = parseSwitch(value);
        if (!on)
            return Failure("invalid boolean value " + Quote(value) + " for -" + flag.name +
                           ": invalid syntax");
        *flag.on = *on;
    } else if (flag.number) {
        Result<int64_t> number = ParseInt(value, IntForm::Prefixed);
        if (!number)
            return Failure("invalid value " + Quote(value) + " for flag -" + flag.name + ": " +
                           number.error().text);
        *flag.number = *number;
    } else {
        *flag.text = value;
    }
    return {};
}

Result<Arguments> FlagSet::Parse(std::span<const std::string> args,
                                 std::vector<FlagValue>* values) const {
    size_t next = 0;
    while (next < args.size()) {
        const std::string& arg = args[next];
        // An empty word or a lone dash is positional and ends the flags; it isn't consumed, so it
        // stays in the result, unlike the double dash below.
        if (arg.empty() || arg[0] != '-' || arg == "-") break;
        ++next;
        if (arg == "--") break;

        std::string_view rest(arg);
        rest.remove_prefix(rest.starts_with("--") ? 2 : 1);
        if (rest.empty() || rest[0] == '-' || rest[0] == '=')
            return Failure("bad flag syntax: " + arg);

        std::string name(rest);
        std::optional<std::string> value;
        size_t at = next - 1, offset = 0;  // where the value stands
        if (size_t equals = rest.find('='); equals != std::string_view::npos) {
            name = rest.substr(0, equals);
            value = std::string(rest.substr(equals + 1));
            // For --font=a.ttf the word has 12 characters and the value 5, so the offset is 7. A
            // value in a word of its own keeps offset 0.
            offset = arg.size() - value->size();
        }

        const Flag* flag = find(name);
        if (!flag) {
            // Reached only when no flag of that name is registered, so a registered h or help
            // takes precedence. Parsing stops here and later words go unchecked.
            if (name == "help" || name == "h") return Arguments{.help = true, .positional = {}};
            return Failure("flag provided but not defined: -" + name);
        }
        if (!value) {
            // A bare switch never takes the following word: after -x, a word false is positional,
            // and only -x=false turns it off.
            if (flag->on) {
                *flag->on = true;
                continue;
            }
            if (next == args.size()) return Failure("flag needs an argument: -" + name);
            at = next;
            // The next word is taken whatever it starts with, so -5 can be a number's value.
            value = args[next++];
        }
        LUMRA_TRY(store(*flag, *value));
        // Only text flags are reported, one entry per occurrence, though a repeated flag's
        // variable keeps just the last value.
        if (values && flag->text) values->push_back({flag->text, at, offset});
    }
    return Arguments{
        .positional = std::vector<std::string>(args.begin() + static_cast<ptrdiff_t>(next),
                                               args.end())};
}

}  // namespace lumra
