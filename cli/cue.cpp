#include "cli/cue.h"

#include "cli/flags.h"
#include "cli/front.h"
#include "cli/options.h"

namespace lumra {

Result<Event> CueFromWords(std::span<const std::string> words) {
    Options options;
    // Stands for "not given": --bind is refused whatever address it names.
    const std::string unset = std::string(1, '\0');
    options.bind = unset;
    FlagSet flags;
    RegisterOptions(flags, options);

    auto positional = flags.Parse(words);
    if (!positional) {
        if (positional.error().kind == FlagError::HelpRequested)
            return Failure("-h asks for the help page, which is not a cue");
        return Failure(positional.error().text);
    }
    if (options.start) return Failure("-s starts a stage, which is not a cue");
    if (options.bind != unset) return Failure("--bind names a stage, which is not a cue");
    if (options.quiet) return Failure("-q silences a stage, which is not a cue");
    if (options.version || options.releaseName || options.about || options.changelog ||
        options.htmlHelp)
        return Failure(
            "-v, -vv, --about, --changelog and --html-help print information, which "
            "is not a cue");
    return BuildEvent(options, *positional);
}

}  // namespace lumra
