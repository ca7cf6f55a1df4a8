#include "cli/cue.h"

#include <fcntl.h>

#include <cerrno>

#include "asset/font_names.h"
#include "base/beneath.h"
#include "base/path_text.h"
#include "cli/flags.h"
#include "cli/front.h"
#include "cli/options.h"
#include "cli/paths.h"

namespace lumra {
namespace {

// The image check of a stage whose pictures are confined to LUMRA_MEDIA_DIRS, in place of the
// plain look BuildEvent takes: a path outside gets one text whether or not anything is there,
// so that a peer cannot learn which files exist. Inside, the answers are BuildEvent's.
Result<void> checkConfinedImage(const Options& options,
                                const std::vector<std::string>& positional) {
    if (!MediaFolders().Confined()) return {};
    // No image: the working directory stands in for it, and is no one's secret.
    if (options.image.empty()) return {};
    if (positional.size() == 1) {
        std::optional<int32_t> command = LookupCommand(positional[0]);
        // An unknown word fails in BuildEvent before any path is looked at; save names the file
        // it is going to write.
        if (!command || *command == kCodeSave) return {};
    }
    Result<std::string> path = AbsolutePath(options.image);
    if (!path) return {};  // BuildEvent says why
    OpenResult found = MediaFolders().Open(*path, O_PATH);
    if (found) return {};
    // The path as the peer gave it: made absolute, a relative one would tell the stage's working
    // directory.
    if (found.error() == EXDEV)
        return Failure(std::string(kOutsideMediaDirs) + ": " + options.image);
    return Failure("stat " + *path + ": " + SystemReason(found.error()));
}

}  // namespace

Result<Event> CueFromWords(std::span<const std::string> words) {
    Options options;
    // Stands for "not given": --bind is refused whatever address it names.
    const std::string unset = std::string(1, '\0');
    options.bind = unset;
    FlagSet flags;
    RegisterOptions(flags, options);

    Arguments arguments = LUMRA_TRY(flags.Parse(words));
    if (arguments.help) return Failure("-h asks for the help page, which is not a cue");
    if (options.start) return Failure("-s starts a stage, which is not a cue");
    if (options.bind != unset) return Failure("--bind names a stage, which is not a cue");
    if (options.quiet) return Failure("-q silences a stage, which is not a cue");
    if (options.version || options.releaseName || options.about || options.changelog ||
        options.htmlHelp)
        return Failure(
            "-v, -vv, --about, --changelog and --html-help print information, which "
            "is not a cue");
    // Before any file is looked at: the answer is the same whatever lies on disk.
    LUMRA_TRY(CheckPathText(options.image));
    LUMRA_TRY(CheckPathText(options.font));
    LUMRA_TRY(checkConfinedImage(options, arguments.positional));
    return BuildEvent(options, arguments.positional);
}

Result<std::vector<std::string>> WordsInFolder(std::span<const std::string> words,
                                               const std::string& folder) {
    Options options;
    FlagSet flags;
    RegisterOptions(flags, options);
    std::vector<FlagValue> values;
    // Words that do not parse are left as they are: CueFromWords says what is wrong with them.
    [[maybe_unused]] Result<Arguments> parsed = flags.Parse(words, &values);
    std::vector<std::string> moved(words.begin(), words.end());
    for (const FlagValue& value : values) {
        bool image = value.Variable == &options.image;
        if (!image && value.Variable != &options.font) continue;
        std::string& word = moved[value.Arg];
        std::string_view path = std::string_view(word).substr(value.Offset);
        // No image, an absolute path, a font the executable carries: the same from anywhere.
        if (path.empty() || path.starts_with('/') || (!image && IsBuiltIn(path).second)) continue;
        word = word.substr(0, value.Offset) + CleanPath(folder + "/" + std::string(path));
    }
    LUMRA_TRY(CueFromWords(moved));
    return moved;
}

}  // namespace lumra
