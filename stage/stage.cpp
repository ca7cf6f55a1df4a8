#include "stage/stage.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/fail.h"
#include "base/log.h"
#include "event/net.h"
#include "intake/intake.h"
#include "stage/color.h"
#include "stage/commands.h"
#include "stage/events.h"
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
        case SDL_USEREVENT:
            // Records wait in the act queue; the loop takes them after SDL's events.
            generator.Acts().Woken();
            break;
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
// Peers' records and pictures come and go in large buffers; with glibc's sliding threshold,
// freed ones would stay in the heap and the stage's memory would only ever grow. Fixed, large
// blocks are mapped on their own and go back to the system when freed.
void returnLargeBlocks() {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void raiseFileLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // on failure the soft limit stays as it was
}

// Carries out waiting records, oldest first, for at most one frame's time; true when records
// are left for the next round.
bool carryOutWaiting(Stage& stage, ActQueue& acts, int64_t frameTime) {
    const int64_t start = monotonicNanos();
    while (stage.running) {
        std::optional<Event> act = acts.Take();
        if (!act) return false;
        ++stage.statusBar.Events;
        CarryOut(stage, *act);
        if (monotonicNanos() - start >= frameTime) return true;
    }
    return false;
}

// Says so when the listener takes connections from other machines: whoever reaches the port
// can show media and write PNG files as the user running the stage.
void warnIfReachable(const UniqueFd& listener, const std::string& bind) {
    if (!ListensOnLoopbackOnly(listener.Get()))
        Logf(
            "Listening beyond this machine: anyone who can reach %s can show media and write "
            "PNG files as this user",
            bind.c_str());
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
    // Without it the running stage cannot go on.
    if (!statusBar) Fail(statusBar.error().text, 2);
    stage.statusBar = *statusBar;
    stage.background = Color("222222");
    stage.root = NewLayer();

    while (stage.running) {
        while (std::optional<SDL_Event> event = generator.NextEvent())
            handle(stage, generator, *event);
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
        int64_t elapsed = monotonicNanos() - t0;
        // A coarse clock can measure 0 ns; count that as 1 ns rather than divide by zero.
        stage.statusBar.CalcFPS = kNanosPerSecond / std::max<int64_t>(elapsed, 1);
        if (elapsed < frameTime)
            SDL_Delay(static_cast<uint32_t>((frameTime - elapsed) / 1'000'000));
        stage.redraw = false;
    }
}

Result<void> Main(const std::string& bind) {
    returnLargeBlocks();
    raiseFileLimit();
    Result<UniqueFd> listener = Listen(bind);
    if (!listener) return std::unexpected(listener.error());
    EventGenerator generator;  // outlives the intake, which pushes into its act queue
    Logf("Listening for commands on %s", bind.c_str());
    warnIfReachable(*listener, bind);

    Result<StageWindow> stage = createWindowAndRenderer();
    if (!stage) return std::unexpected(stage.error());
    generator.SetWindowID(SDL_GetWindowID(stage->window.get()));
    // The splash is queued before the intake takes its first connection, so that a record sent
    // the moment the stage listens (a clear, say) is carried out after the splash, not under it.
    // Connections made meanwhile wait in the listener's backlog.
    Splash(generator.Acts());
    Result<std::unique_ptr<Intake>> intake = Intake::Start(std::move(*listener), generator.Acts());
    if (!intake) return std::unexpected(intake.error());

    run(stage->window.get(), stage->renderer.get(), generator);

    // Records still arriving are dropped from here on.
    generator.Acts().Close();
    intake->reset();
    stage->renderer.reset();
    stage->window.reset();
    SDL_Quit();
    return {};
}

}  // namespace lumra
