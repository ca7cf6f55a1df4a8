/*
 * Turns the text of a show file into a list of cues, and quotes words back into one line.
 * ReadCueList makes the path absolute, reads the bytes and passes them to ParseCueList, which
 * walks the text line by line: an indented `@` line is added to the last cue, other lines go to
 * parseLine. The `inFolder` callback rewrites a cue's words for the file's folder, and without it
 * cues come out with an error. A bad line is kept as a cue carrying its error, so only a path or
 * read failure loses the list.
 */
#include "show/cue_list.h"

#include <algorithm>
#include <filesystem>

#include "base/file_read.h"
#include "base/log.h"
#include "base/words.h"

namespace lumra {
namespace {

// A text of nothing but blanks is caught first, since both searches would give npos and the length
// would be meaningless.
std::string_view trimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One line for the list and the answers: the parser's texts may run over several.
std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The ranges are spelled out so that the answer does not depend on the locale; bytes beyond ASCII
// are refused.
bool validStageName(std::string_view name) {
    if (name.empty() || name.size() > kMaxStageNameBytes) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// The stages of a prefix's first word, `@a,b` or `@all`; the error says what is wrong with it.
Result<std::vector<std::string>> stagesOf(std::string_view word) {
    std::vector<std::string> stages;
    // Drops the `@`, which the callers have already checked for.
    std::string_view rest = word.substr(1);
    // `@a,b` gives a, then b. A stray comma, as in `@a,` or `@a,,b`, leaves an empty name, which
    // is refused. `all` passes as an ordinary name here.
    while (true) {
        size_t comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        if (!validStageName(name))
            return Failure("a stage's name after @ is 1 to " + std::to_string(kMaxStageNameBytes) +
                           " letters, digits, '-' or '_': " + std::string(word));
        stages.emplace_back(name);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return stages;
}

// Adds the part `words` (`@…` and the words for those stages) to `cue`; a part that cannot be
// sent breaks the cue.
void addPart(Cue& cue, const std::vector<std::string>& words, const std::string& folder,
             const FolderWords& inFolder) {
    // A broken cue takes no further parts, so the first error is the one that stays.
    if (cue.Broken()) return;
    Result<std::vector<std::string>> stages = stagesOf(words.front());
    if (!stages) {
        cue.Error = stages.error().text;
        return;
    }
    // The limit is on the whole cue: the stages of its earlier parts count too, and a stage named
    // twice counts twice.
    size_t named = stages->size();
    for (const StagePart& part : cue.Parts) named += part.Stages.size();
    if (named > kMaxStagesPerCue) {
        cue.Error = "a cue names at most " + std::to_string(kMaxStagesPerCue) + " stages";
        return;
    }
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (rest.empty()) {
        cue.Error = "no words for " + words.front();
        return;
    }
    if (!inFolder) {
        cue.Error = "the stage takes only binary records";
        return;
    }
    Result<std::vector<std::string>> moved = inFolder(rest, folder);
    if (!moved) {
        cue.Error = oneLine(moved.error().text);
        return;
    }
    cue.Parts.push_back({std::move(*stages), JoinWords(*moved)});
}

// The cue on one line of the file, if the line holds one.
std::optional<Cue> parseLine(std::string_view line, const std::string& folder,
                             const FolderWords& inFolder) {
    std::string_view comment;
    bool commented = false;
    Result<std::vector<std::string>> words = SplitWords(line, &comment);
    // A line that cannot be split still becomes a cue, showing its own text as name and words
    // beside the error.
    if (!words) {
        std::string text(trimBlanks(line));
        return Cue{.Name = text,
                   .Words = text,
                   .Line = "",
                   .Error = oneLine(words.error().text),
                   .Parts = {}};
    }
    if (words->empty()) return std::nullopt;  // a blank line or a comment
    // The pointer is tested, not the length, so that a bare # with nothing after it still ends the
    // words.
    commented = comment.data() != nullptr;
    Cue cue;
    // The words end where the comment's # stands.
    cue.Words = trimBlanks(
        commented ? line.substr(0, static_cast<size_t>(comment.data() - 1 - line.data())) : line);
    std::string_view name = commented ? trimBlanks(comment) : std::string_view();
    cue.Name = name.empty() ? cue.Words : std::string(name);
    // A cue for named stages fills Parts and leaves Line empty; one without `@` fills Line.
    if (words->front().starts_with('@')) {
        addPart(cue, *words, folder, inFolder);
        return cue;
    }
    if (!inFolder) {
        cue.Error = "the stage takes only binary records";
        return cue;
    }
    Result<std::vector<std::string>> moved = inFolder(*words, folder);
    if (moved)
        cue.Line = JoinWords(*moved);
    else
        cue.Error = oneLine(moved.error().text);
    return cue;
}

}  // namespace

std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        // Single quotes keep everything but a single quote, which is closed, escaped, reopened.
        line += '\'';
        // The word it's becomes 'it'\''s'. An empty word becomes '', so it keeps its place in the
        // line.
        for (char c : word) line += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
        line += '\'';
    }
    return line;
}

CueList ParseCueList(std::string_view text, const std::string& file, const FolderWords& inFolder) {
    CueList list{.File = file, .Cues = {}};
    std::string folder = std::filesystem::path(file).parent_path().string();
    // Left in, the mark would stick to the first word and hide a leading `@`.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a newline, `end` is npos and end + 1 wraps to 0, which would take the same text
        // again without end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // An indented `@` line continues the cue above.
        if (!list.Cues.empty() && (line.starts_with(' ') || line.starts_with('\t'))) {
            std::string_view comment;
            Result<std::vector<std::string>> words = SplitWords(line, &comment);
            // An indented line that starts otherwise, or cannot be split, falls through and is
            // parsed as a cue of its own, as is an indented `@` line with no cue above.
            if (words && !words->empty() && words->front().starts_with('@')) {
                Cue& above = list.Cues.back();
                addPart(above, *words, folder, inFolder);
                std::string_view written =
                    comment.data() != nullptr
                        ? line.substr(0, static_cast<size_t>(comment.data() - 1 - line.data()))
                        : line;
                // Added even when the part broke the cue, so that the list shows what was written.
                // The name stays that of the first line.
                above.Words += "\n" + std::string(trimBlanks(written));
                continue;
            }
        }
        std::optional<Cue> cue = parseLine(line, folder, inFolder);
        if (!cue) continue;
        // Tested only once a further cue turns up, so trailing blank lines and comments log
        // nothing, and `@` lines can still continue the last cue taken.
        if (list.Cues.size() == kMaxCues) {
            Logf("Show file %s: only its first %zu cues are taken", file.c_str(), kMaxCues);
            break;
        }
        list.Cues.push_back(std::move(*cue));
    }
    return list;
}

Result<CueList> ReadCueList(const std::string& path, const FolderWords& inFolder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return Failure(path + ": " + error.message());
    // Resolves `.` and `..` by text alone, without following links: /shows/a/../x becomes
    // /shows/x, and the folder given to `inFolder` is /shows.
    std::string file = absolute.lexically_normal().string();
    auto bytes = ReadRegularFile(Folders(), file, kMaxShowBytes);
    if (!bytes) return Failure(file + ": " + bytes.error().text);
    // The view borrows from `bytes`, which has to live until the parse returns.
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return ParseCueList(text, file, inFolder);
}

}  // namespace lumra
