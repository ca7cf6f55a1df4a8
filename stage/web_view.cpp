/*
 * Starts the web console from its module and feeds it from the frame loop. OpenWebConsole hands
 * over the listener with callbacks for submitting cues and waking the loop; ShowInfoOf makes the
 * callbacks that read the show. FeedViewers then runs each iteration and reads the canvas back
 * only when a picture is both wanted and due.
 */
#include "stage/web_view.h"

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "event/net.h"
#include "intake/intake.h"
#include "media/fonts.h"
#include "show/show_json.h"
#include "stage/console_module.h"
#include "stage/ending.h"
#include "web/module.h"

namespace lumra {

Result<std::unique_ptr<web::RunningConsole>> OpenWebConsole(Intake& intake, const AllowList& allow,
                                                            UniqueFd listener, web::ShowInfo show) {
    if (!listener) return nullptr;
    const char* address = std::getenv("LUMRA_HTTP_BIND");
    ConsoleEntry start = LUMRA_TRY(LoadConsoleModule());
    KeepListenerForEnding(listener.Get());
    // Any event brings a sleeping frame loop round; this one means nothing else.
    static const uint32_t wakeEvent = SDL_RegisterEvents(1);
    auto wake = [] {
        SDL_Event event{};
        event.type = wakeEvent;
        SDL_PushEvent(&event);
    };
    // Asked before the listener is moved into the request, which leaves this one empty.
    bool beyond = !ListensOnLoopbackOnly(listener.Get());
    web::ConsoleStart request{
        .Listener = std::move(listener),
        .Bind = address,
        .Submit =
            [&intake](std::string line, std::function<void(std::string)> answer) {
                // The intake is held by reference, so it must outlive the console.
                return intake.Submit(std::move(line), std::move(answer));
            },
        .Wake = wake,
        .Allow = allow,
        .Show = std::move(show)};
    Result<std::unique_ptr<web::RunningConsole>> started;
    start(&request, &started);
    // A failed start returns its error here, before the log says the console is serving.
    std::unique_ptr<web::RunningConsole> console = LUMRA_TRY(std::move(started));
    Logf("Serving the web console on %s", address);
    if (beyond)
        Logf(
            "Listening beyond this machine: anyone who can reach %s and open its page can show "
            "media and write PNG files as this user",
            address);
    return console;
}

web::ShowInfo ShowInfoOf(std::shared_ptr<Show> show) {
    web::ShowInfo info;
    // Both callbacks hold a share of the show, which keeps it alive as long as they are.
    info.Json = [show] { return ShowJson(show->State()); };
    info.Summary = [show] {
        // One state for the whole summary, so that name and count belong to the same standby
        // index.
        ShowState now = show->State();
        web::ShowSummary summary{.File = now.List.File, .Standby = now.Standby, .StandbyName = {}};
        if (now.Standby) {
            summary.StandbyName = now.List.Cues[*now.Standby].Name;
            // Counts the standby cue itself: with 10 cues and index 3 on standby, 7 are left.
            summary.Left = now.List.Cues.size() - *now.Standby;
        }
        return summary;
    };
    return info;
}

void FeedViewers(Stage& stage, web::ViewFeed& frames, bool painted) {
    frames.Iterated();
    if (painted) frames.Painted();
    // Set ahead of the check for viewers, so the figures stay current while no picture is wanted.
    frames.SetFigures({stage.statusBar.Events, stage.statusBar.LiveObjects,
                       static_cast<int64_t>(Fonts().Count())});
    if (!frames.Wanted()) return;
    if (!frames.Due()) {
        frames.Remind();  // come round again soon, even if nothing else happens
        return;
    }
    std::vector<uint8_t> pixels = frames.Buffer();
    // Four bytes a pixel: a 1920 x 1080 canvas has rows of 7680 bytes, 8294400 in all.
    int pitch = stage.width * 4;
    pixels.resize(static_cast<size_t>(pitch) * static_cast<size_t>(stage.height));
    SDL_Rect area{0, 0, stage.width, stage.height};
    // ARGB8888 lies in memory as B, G, R, A: the encoder's BGRX. It is also what the renderers
    // read without converting (OpenGL's BGRA), whatever the window's format.
    if (stage.canvas.Read(stage.renderer, area, SDL_PIXELFORMAT_ARGB8888, pixels.data(), pitch) !=
        0) {
        static bool said = false;  // once: it would fail again every frame
        if (!std::exchange(said, true))
            Logf("Reading the canvas for the live view failed: %s", SDL_GetError());
        return;
    }
    frames.Offer(std::move(pixels), stage.width, stage.height);
}

}  // namespace lumra
