#include "stage/stage.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "event/net.h"
#include "stage/color.h"
#include "stage/commands.h"
#include "stage/intake.h"
#include "stage/splash.h"

namespace lumra {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

int64_t monotonicNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ctrl (left or right, other modifiers allowed) with the key named "Q".
bool isQuitKey(const SDL_KeyboardEvent& key) {
    return (key.keysym.mod & KMOD_CTRL) != 0 &&
           std::strcmp(SDL_GetKeyName(key.keysym.sym), "Q") == 0;
}

void handle(Stage& stage, EventGenerator& generator, const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_GetWindowSize(stage.window, &stage.width, &stage.height);
                stage.statusBar.OnWindowResize(stage.width, stage.height);
            }
            stage.redraw = true;
            break;
        case SDL_USEREVENT: {
            ++stage.statusBar.Events;
            std::optional<Event> act = generator.Act();
            if (act) CarryOut(stage, event.user.code, *act);
            break;
        }
        case SDL_KEYDOWN:
            if (isQuitKey(event.key)) stage.running = false;
            break;
        default:
            // SDL_QUIT included: the window manager's close button does not end the stage.
            break;
    }
}

// Each connection holds a descriptor until its record is complete, and idle peers may keep
// hundreds open: take all the open files the hard limit allows, not just the soft share that a
// desktop session hands out (often 1024), so that their number does not stop the intake.
void raiseFileLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // on failure the soft limit stays as it was
}

void paint(Stage& stage) {
    UseColor(stage.renderer, stage.background);
    SDL_RenderClear(stage.renderer);
    stage.root->Paint(stage.renderer);
    stage.statusBar.Paint(stage.renderer);
    SDL_RenderPresent(stage.renderer);
}

}  // namespace

Result<StageWindow> createWindowAndRenderer() {
    StageWindow stage;
    // SDL would turn SIGINT and SIGTERM into SDL_QUIT, which the loop ignores (it stands for the
    // window manager's close button): the stage could then be stopped neither by Ctrl+C in its
    // terminal nor by kill. Keep the signals' own meaning.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Creating the window brings up SDL's video subsystem and its event queue.
    stage.window.reset(SDL_CreateWindow("lumra", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        800, 600, SDL_WINDOW_SHOWN));
    if (!stage.window) return Failure(SDL_GetError());
    // Without a display SDL falls back to a window nobody can see; say so, since the stage
    // otherwise looks as if it were working.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver != nullptr &&
        (std::string_view(driver) == "offscreen" || std::string_view(driver) == "dummy"))
        Logf("No display: the window is on SDL's invisible %s video driver", driver);
    stage.renderer.reset(SDL_CreateRenderer(stage.window.get(), -1, SDL_RENDERER_ACCELERATED));
    if (!stage.renderer) return Failure(SDL_GetError());
    return stage;
}

void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator) {
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    const int64_t frameTime = kNanosPerSecond / kFrameRate;

    Stage stage;
    stage.window = window;
    stage.renderer = renderer;
    SDL_GetWindowSize(window, &stage.width, &stage.height);
    Result<Statistics> statusBar = NewStatistics(stage.width, stage.height);
    if (!statusBar) StopStage(statusBar.error().text);
    stage.statusBar = *statusBar;
    stage.background = Color("222222");
    stage.root = NewLayer();

    while (stage.running) {
        while (std::optional<SDL_Event> event = generator.NextEvent())
            handle(stage, generator, *event);

        int64_t liveCount = stage.root->LiveCount();
        stage.statusBar.LiveObjects = liveCount;
        if (!stage.redraw) {
            if (liveCount != stage.lastLiveCount) {
                stage.lastLiveCount = liveCount;
                stage.redraw = true;
            } else if (stage.root->IsActive()) {
                stage.redraw = true;
            } else {
                generator.Pause();
            }
        }

        int64_t t0 = monotonicNanos();
        if (stage.redraw) paint(stage);
        int64_t elapsed = monotonicNanos() - t0;
        // A coarse clock can measure 0 ns; count that as 1 ns rather than divide by zero.
        stage.statusBar.CalcFPS = kNanosPerSecond / std::max<int64_t>(elapsed, 1);
        if (elapsed < frameTime)
            SDL_Delay(static_cast<uint32_t>((frameTime - elapsed) / 1'000'000));
        stage.redraw = false;
    }
}

Result<void> Main(const std::string& bind) {
    raiseFileLimit();
    Result<UniqueFd> listener = Listen(bind);
    if (!listener) return std::unexpected(listener.error());
    // Lives as long as the longest of the main thread, the accept thread and the connections.
    auto generator = std::make_shared<EventGenerator>();
    Logf("Listening for commands on %s", bind.c_str());

    Result<StageWindow> stage = createWindowAndRenderer();
    if (!stage) return std::unexpected(stage.error());
    SetStageWindowID(SDL_GetWindowID(stage->window.get()));
    // The splash is queued before the intake takes its first connection, so that a record sent
    // the moment the stage listens (a clear, say) is carried out after the splash, not under it.
    // Connections made meanwhile wait in the listener's backlog.
    if (auto splashed = Splash(*generator); !splashed) StopStage(splashed.error().text);
    std::thread(ListenForCommands, std::move(*listener), generator).detach();

    run(stage->window.get(), stage->renderer.get(), *generator);

    // Records still arriving are dropped from here on; the intake threads are not waited for.
    generator->Close();
    stage->renderer.reset();
    stage->window.reset();
    SDL_Quit();
    return {};
}

}  // namespace lumra
