#include "cli/front.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "asset/font_names.h"
#include "base/log.h"
#include "base/quote.h"
#include "cli/info.h"
#include "cli/manual.h"
#include "cli/numbers.h"
#include "cli/paths.h"
#include "cli/stage_module.h"
#include "event/net.h"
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

}  // namespace

void Fail(const Error& error) {
    std::fflush(stdout);
    std::string line = error.text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::exit(1);
}

Result<Event> BuildEvent(const Options& options, const std::vector<std::string>& positional) {
    Event event;
    event.Code = LookupEffect(options.effect).value_or(kCodeNone);
    if (positional.size() == 1) {
        std::optional<int32_t> command = LookupCommand(positional[0]);
        if (!command) return Failure("Unknown command " + Quote(positional[0]));
        event.Code = *command;
    }

    Result<std::string> image = AbsolutePath(options.image);
    if (!image) return std::unexpected(image.error());
    // save names the PNG file it is going to write.
    if (event.Code != kCodeSave) {
        struct stat st;
        if (stat(image->c_str(), &st) != 0)
            return Failure("stat " + *image + ": " + SystemReason(errno));
    }
    event.ImageURI = std::move(*image);

    if (IsBuiltIn(options.font).second) {
        event.Font = options.font;
    } else {
        Result<std::string> font = AbsolutePath(options.font);
        if (!font) return std::unexpected(font.error());
        event.Font = std::move(*font);
    }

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

void Run(std::span<const std::string> args) {
    // A reader that has gone (`lumra -h | head -1`, a stage's closed output) makes writes fail
    // where they happen instead of killing the process: the statuses stay those of the roles.
    ::signal(SIGPIPE, SIG_IGN);
    static Options options;  // outlives the flag set that writes into it
    FlagSet flags;
    RegisterOptions(flags, options);
    RegisterManual(Manual(), options);

    auto positional = flags.Parse(args);
    if (!positional) {
        if (positional.error().kind == FlagError::Invalid)
            std::fprintf(stderr, "%s\n", positional.error().text.c_str());
        Usage();
        std::exit(2);
    }

    handleShowAndExitFlags(options);

    Result<Event> event = BuildEvent(options, *positional);
    if (!event) Fail(event.error());

    if (options.start) {
        if (options.quiet) SilenceLog();
        // The stage ignores the Event: it only listens for the ones clients send.
        if (Result<void> stage = RunStage(options.bind); !stage) Fail(stage.error());
        std::exit(0);
    }

    // Unlike a plain fire-and-forget client, a send that fails is an error: the user learns that
    // no stage got the cue.
    if (Result<void> sent = SendEvent(*event, options.bind); !sent) Fail(sent.error());
    std::exit(0);
}

}  // namespace lumra
