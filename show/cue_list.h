#pragma once
// A show file: plain text, one cue per line in the words a text line takes (the same splitter,
// quotes and escapes); the comment that ends a cue line is the cue's name. Blank and
// comment-only lines are not cues. Relative picture and font paths are the show folder's.
//
// A show for several stages: a cue line whose first word is `@NAME`, `@NAME,NAME…` or `@all`
// gives its other words to those stages (through the broker), and an indented line whose first
// word is such a prefix adds another stage's words to the cue above, so that one GO gives each
// stage its own words. Lines without `@` read as they always have.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "event/cue_words.h"

namespace lumra {

// A show file's bytes: a show of thousands of cues takes a few hundred kilobytes; the file is
// read again at every change, so a larger one is refused rather than read.
inline constexpr size_t kMaxShowBytes = size_t{1} << 20;
// Cues in one show: more than any evening runs; bounds the list each change makes and every
// listing of it. The cues after these are left out with one log line.
inline constexpr size_t kMaxCues = 4096;
// Stages one cue may name in its `@` prefixes together: a venue's screens, with room to spare;
// each is one message at GO.
inline constexpr size_t kMaxStagesPerCue = 64;
// A stage's name in an `@` prefix (as LUMRA_NAME): one topic level.
inline constexpr size_t kMaxStageNameBytes = 64;

// Words a cue gives other stages: `Stages` are names, or "all" for every stage.
struct StagePart {
    std::vector<std::string> Stages;
    std::string Line;  // the words, paths made absolute, as a text line

    bool operator==(const StagePart&) const = default;
};

struct Cue {
    std::string Name;   // the comment that ends its line, else its words
    std::string Words;  // the words as the file writes them, without the comment
    std::string Line;   // the text line carried out: the words, its paths made absolute
    std::string Error;  // why the words are no cue; empty for a cue that parsed
    std::vector<StagePart> Parts;  // the words for stages named with `@`, sent at its GO

    bool Broken() const { return !Error.empty(); }
};

struct CueList {
    std::string File;  // the show file's absolute path
    std::vector<Cue> Cues;
};

// The cues of `text`, the content of the show file `file` (an absolute path); `inFolder`
// checks each cue's words and moves its paths to read from anywhere. Without it every cue is
// broken, as the stage then takes no words at all.
CueList ParseCueList(std::string_view text, const std::string& file, const FolderWords& inFolder);

// Reads the show file at `path` (made absolute against the working directory) and parses it.
// The error names the file and says why it was not read.
Result<CueList> ReadCueList(const std::string& path, const FolderWords& inFolder);

// `words` as one text line that splits back into exactly them.
std::string JoinWords(const std::vector<std::string>& words);

}  // namespace lumra
