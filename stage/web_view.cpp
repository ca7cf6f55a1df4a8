#include "stage/web_view.h"

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "event/net.h"
#include "intake/intake.h"
#include "media/fonts.h"
#include "web/console.h"

namespace lumra {

Result<std::unique_ptr<web::Console>> OpenWebConsole(Intake& intake, const AllowList& allow) {
    const char* address = std::getenv("LUMRA_HTTP_BIND");
    if (address == nullptr || *address == '\0') return nullptr;
    UniqueFd listener = LUMRA_TRY(Listen(address));
    // Any event brings a sleeping frame loop round; this one means nothing else.
    static const uint32_t wakeEvent = SDL_RegisterEvents(1);
    auto wake = [] {
        SDL_Event event{};
        event.type = wakeEvent;
        SDL_PushEvent(&event);
    };
    bool beyond = !ListensOnLoopbackOnly(listener.Get());
    std::unique_ptr<web::Console> console = LUMRA_TRY(web::Console::Start(
        std::move(listener), address,
        [&intake](std::string line, std::function<void(std::string)> answer) {
            return intake.Submit(std::move(line), std::move(answer));
        },
        wake, allow));
    Logf("Serving the web console on %s", address);
    if (beyond)
        Logf(
            "Listening beyond this machine: anyone who can reach %s and open its page can show "
            "media and write PNG files as this user",
            address);
    return console;
}

void FeedViewers(Stage& stage, web::ViewFrames& frames, bool painted) {
    frames.Iterated();
    if (painted) frames.Painted();
    frames.SetFigures({stage.statusBar.Events, stage.statusBar.LiveObjects,
                       static_cast<int64_t>(Fonts().Count())});
    if (!frames.Wanted()) return;
    if (!frames.Due()) {
        frames.Remind();  // come round again soon, even if nothing else happens
        return;
    }
    std::vector<uint8_t> pixels = frames.Buffer();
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
