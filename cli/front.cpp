#include "cli/front.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include "asset/font_names.h"
#include "base/fail.h"
#include "base/log.h"
#include "base/quote.h"
#include "cli/info.h"
#include "cli/manual.h"
#include "cli/numbers.h"
#include "cli/paths.h"
#include "cli/stage_module.h"
#include "event/sender.h"

namespace lumra {
namespace {

// Split at every ","; items that are not decimal integers are logged and skipped.
std::vector<int64_t> parsePoints(std::string_view text) {
    std::vector<int64_t> points;
    if (text.empty()) return points;
    for (;;) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        if (auto number = ParseInt(item, IntForm::Decimal))
            points.push_back(*number);
        else
            Log(IntErrorText(item, number.error()));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return points;
}

// Keeps the low 32 bits, two's complement.
int32_t low32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// After the options are parsed: an information option, or the role they choose. The error is
// fatal (status 1).
Result<void> runRole(const Options& options, const std::vector<std::string>& positional) {
    bool shown = LUMRA_TRY(handleShowAndExitFlags(options));
    if (shown) return {};

    Event event = LUMRA_TRY(BuildEvent(options, positional));
    if (options.start) {
        if (options.quiet) SilenceLog();
        // The stage ignores the Event: it only listens for the ones clients send.
        return RunStage(options.bind);
    }
    // Unlike a plain fire-and-forget client, a send that fails is an error: the user learns that
    // no stage got the cue.
    return SendEvent(event, options.bind);
}

}  // namespace

Result<Event> BuildEvent(const Options& options, const std::vector<std::string>& positional) {
    Event event;
    event.Code = LookupEffect(options.effect).value_or(kCodeNone);
    if (positional.size() == 1) {
        std::optional<int32_t> command = LookupCommand(positional[0]);
        if (!command) return Failure("Unknown command " + Quote(positional[0]));
        event.Code = *command;
    }

    event.ImageURI = LUMRA_TRY(AbsolutePath(options.image));
    // save names the PNG file it is going to write.
    if (event.Code != kCodeSave) {
        struct stat st;
        if (stat(event.ImageURI.c_str(), &st) != 0)
            return Failure("stat " + event.ImageURI + ": " + SystemReason(errno));
    }

    event.Font =
        IsBuiltIn(options.font).second ? options.font : LUMRA_TRY(AbsolutePath(options.font));

    event.Position = options.position;
    event.X = low32(options.x);
    event.Y = low32(options.y);
    event.Delay = options.delay;
    event.FontColor = options.fontColor;
    event.FontSize = options.fontSize;
    event.BgColor = options.backgroundColor;
    event.Text = options.text;
    event.Multiply = options.multiply;
    event.Points = parsePoints(options.points);
    event.DimSpeed = options.dimSpeed;
    event.Tag = options.tag;
    return event;
}

int Run(std::span<const std::string> args) {
    // A reader that has gone (`lumra -h | head -1`, a stage's closed output) makes writes fail
    // where they happen instead of killing the process: the statuses stay those of the roles.
    ::signal(SIGPIPE, SIG_IGN);

    static Options options;  // outlives the flag set that writes into it
    FlagSet flags;
    RegisterOptions(flags, options);

    auto positional = flags.Parse(args);
    if (!positional) {
        if (positional.error().kind == FlagError::Invalid) ReportError(positional.error().text);
        Usage();
        return 2;
    }
    if (Result<void> done = runRole(options, *positional); !done) {
        ReportError(done.error().text);
        return 1;
    }
    return 0;
}

}  // namespace lumra
