#pragma once
// A show's own words on the word intakes (text lines, OSC, the console's cue line): `go`,
// `back` and `standby N`, done in the order they come among the cues.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace lumra {

class Show;

// What `words` do to `show`: for `go` the words of the cue it takes (a broken cue, or the end
// of the list, answers its reason, and a broken cue is passed all the same); for `back` and
// `standby N`, done, nothing to carry out (an empty list); nothing for words that are not the
// show's.
std::optional<Result<std::vector<std::string>>> TakeShowWords(Show& show,
                                                              std::span<const std::string> words);

}  // namespace lumra
