#pragma once
// The command-line syntax: one or two dashes, "name=value" or the value in the next argument,
// switches that never take the next argument; scanning stops at the first positional argument
// or after "--".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

// What a command line asks for once its options are set.
struct Arguments {
    bool help = false;  // -h or -help: print the help page, nothing else
    std::vector<std::string> positional;
};

// Where the value of a text option stood on a command line: args[Arg] from byte Offset on
// ("-i=a.png" gives offset 3, "-i a.png" the next argument and offset 0).
struct FlagValue {
    const std::string* Variable;
    size_t Arg;
    size_t Offset;
};

// Declared options, each writing into a variable that outlives the set. Several names may share
// one variable; the last one on the command line wins.
class FlagSet {
public:
    void Switch(std::string name, bool* value);
    void Text(std::string name, std::string* value);
    void Integer(std::string name, int64_t* value);

    // Sets the variables from `args` (without the program name) and gives the positional
    // arguments, or a help request, which ends the scan where it stands. The error says what is
    // wrong with the command line. `values`, when given, receives where each text option's
    // value stood, in the order they came.
    Result<Arguments> Parse(std::span<const std::string> args,
                            std::vector<FlagValue>* values = nullptr) const;

private:
    struct Flag {
        std::string name;
        bool* on = nullptr;
        std::string* text = nullptr;
        int64_t* number = nullptr;
    };
    const Flag* find(std::string_view name) const;
    // Stores `value` into `flag`; the error text when it does not fit the option's kind.
    Result<void> store(const Flag& flag, const std::string& value) const;

    std::vector<Flag> flags;
};

}  // namespace lumra
