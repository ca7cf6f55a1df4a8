#pragma once
// A line of text as the words of a command line, split the way a POSIX shell splits a simple
// command: blanks separate words; single quotes keep everything; double quotes keep everything
// but a backslash before $ ` " \; a backslash outside quotes keeps the next character; a word
// starting with # starts a comment. Nothing is expanded.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lumra {

// Words on one line: more than any cue needs, few enough to bound the work on a line.
inline constexpr size_t kMaxWords = 256;

// The words of `line` (which holds no line end); the error says what is wrong with its quoting.
// When the line ends in a comment and `comment` is given, it is set to the comment's text after
// the #, as a view into `line`; otherwise it is left as it is.
Result<std::vector<std::string>> SplitWords(std::string_view line,
                                            std::string_view* comment = nullptr);

}  // namespace lumra
