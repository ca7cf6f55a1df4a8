#include "stage/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/fail.h"
#include "media/color.h"
#include "stage/commands.h"
#include "stage/events.h"
#include "stage/full_screen.h"
#include "stage/input.h"
#include "stage/state.h"
#include "stage/web_view.h"

namespace lumra {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Carries out waiting records, oldest first, for at most one frame's time; true when records
// are left for the next round. A quit does not end the round: what waits behind it is still
// carried out, so that the last frame shows it.
bool carryOutWaiting(Stage& stage, ActQueue& acts, int64_t frameTime) {
    const int64_t start = monotonicNanos();
    while (std::optional<Event> act = acts.Take()) {
        ++stage.statusBar.Events;
        CarryOut(stage, *act);
        if (monotonicNanos() - start >= frameTime) return true;
    }
    return false;
}

void paint(Stage& stage) {
    stage.canvas.Begin(stage.renderer, stage.width, stage.height);
    UseColor(stage.renderer, stage.background);
    SDL_RenderClear(stage.renderer);
    stage.root->Paint(stage.renderer);
    stage.statusBar.Paint(stage.renderer);
    stage.canvas.Show(stage.renderer);
}

}  // namespace

void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFeed* viewers, ShowKeys showKeys) {
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    const int64_t frameTime = kNanosPerSecond / kFrameRate;

    Stage stage;
    stage.window = window;
    stage.renderer = renderer;
    stage.fullScreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    layOut(stage);
    Result<Statistics> statusBar = NewStatistics(stage.width, stage.height);
    // Without it the running stage cannot go on.
    if (!statusBar) Fail(statusBar.error().text, 2);
    stage.statusBar = *statusBar;
    stage.background = Color("222222");
    stage.root = NewLayer();
    stage.showKeys = std::move(showKeys);

    while (stage.running) {
        while (std::optional<SDL_Event> event = generator.NextEvent())
            handleEvent(stage, generator.Acts(), *event);
        bool recordsLeft = carryOutWaiting(stage, generator.Acts(), frameTime);

        int64_t liveCount = stage.root->LiveCount();
        stage.statusBar.LiveObjects = liveCount;
        if (!stage.redraw) {
            if (liveCount != stage.lastLiveCount) {
                stage.lastLiveCount = liveCount;
                stage.redraw = true;
            } else if (stage.root->IsActive()) {
                stage.redraw = true;
            } else if (!recordsLeft) {
                generator.Pause();
            }
        }

        int64_t t0 = monotonicNanos();
        if (stage.redraw) paint(stage);
        if (viewers) FeedViewers(stage, *viewers, stage.redraw);
        int64_t elapsed = monotonicNanos() - t0;
        // A coarse clock can measure 0 ns; count that as 1 ns rather than divide by zero.
        stage.statusBar.CalcFPS = kNanosPerSecond / std::max<int64_t>(elapsed, 1);
        if (elapsed < frameTime)
            SDL_Delay(static_cast<uint32_t>((frameTime - elapsed) / 1'000'000));
        stage.redraw = false;
    }
}

}  // namespace lumra
