#include "stage/stage.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "base/fail.h"
#include "base/log.h"
#include "event/net.h"
#include "intake/intake.h"
#include "media/color.h"
#include "stage/commands.h"
#include "stage/events.h"
#include "stage/splash.h"
#include "stage/web_view.h"
#include "web/console.h"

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

// The size cues are laid out on: the window's, but the fixed canvas while full screen, whatever
// the display's size. The status bar follows it.
void layOut(Stage& stage) {
    if (stage.fullScreen) {
        stage.width = kCanvasWidth;
        stage.height = kCanvasHeight;
    } else {
        SDL_GetWindowSize(stage.window, &stage.width, &stage.height);
    }
    stage.statusBar.OnWindowResize(stage.width, stage.height);
}

// Full screen hides the mouse cursor: nothing but the stage is seen on a projector.
void showCursorFor(bool fullScreen) {
    SDL_ShowCursor(fullScreen ? SDL_DISABLE : SDL_ENABLE);
}

// F11: full screen on the display the window is on, or back to the window.
void toggleFullScreen(Stage& stage) {
    bool wanted = !stage.fullScreen;
    if (SDL_SetWindowFullscreen(stage.window, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        Logf("Full screen could not be %s: %s", wanted ? "entered" : "left", SDL_GetError());
        return;
    }
    stage.fullScreen = wanted;
    showCursorFor(wanted);
    layOut(stage);
    stage.redraw = true;
    Logf("Full screen %s", wanted ? "on" : "off");
}

void handle(Stage& stage, EventGenerator& generator, const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                layOut(stage);
            stage.redraw = true;
            break;
        case SDL_RENDER_TARGETS_RESET:
            // The offscreen canvas lost its pixels.
            stage.redraw = true;
            break;
        case SDL_USEREVENT:
            // Records wait in the act queue; the loop takes them after SDL's events.
            generator.Acts().Woken();
            break;
        case SDL_KEYDOWN:
            if (isQuitKey(event.key))
                stage.running = false;
            else if (event.key.keysym.sym == SDLK_F11 && event.key.repeat == 0)
                toggleFullScreen(stage);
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

// The environment's address for a word intake, or nothing when it is unset or empty.
std::optional<std::string> intakeAddress(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The word intakes the environment asks for: text lines on LUMRA_TEXT_BIND (TCP) and OSC on
// LUMRA_OSC_BIND (UDP). An address that cannot be opened stops the stage, like a bad --bind.
Result<CueSources> openWordIntakes(CueParser parse) {
    CueSources sources;
    if (!parse) return sources;
    if (std::optional<std::string> address = intakeAddress("LUMRA_TEXT_BIND")) {
        sources.Lines = LUMRA_TRY(Listen(*address));
        Logf("Listening for text cues on %s", address->c_str());
        warnIfReachable(sources.Lines, *address);
    }
    if (std::optional<std::string> address = intakeAddress("LUMRA_OSC_BIND")) {
        sources.Osc = LUMRA_TRY(ListenDatagrams(*address));
        Logf("Listening for OSC cues on %s", address->c_str());
        warnIfReachable(sources.Osc, *address);
    }
    sources.Parse = std::move(parse);  // the web console's cues too
    return sources;
}

void paint(Stage& stage) {
    stage.canvas.Begin(stage.renderer, stage.width, stage.height);
    UseColor(stage.renderer, stage.background);
    SDL_RenderClear(stage.renderer);
    stage.root->Paint(stage.renderer);
    stage.statusBar.Paint(stage.renderer);
    stage.canvas.Show(stage.renderer);
}

// The top left corner of the window on the chosen display; SDL's own choice without one.
Result<Area> windowPlace(const ScreenChoice& choice) {
    Area place{SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kCanvasWidth, kCanvasHeight};
    if (!choice.display) return place;
    // The displays are known only once the video subsystem is up.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Failure(SDL_GetError());
    int count = SDL_GetNumVideoDisplays();
    if (*choice.display >= count) return std::unexpected(NoSuchDisplay(*choice.display, count));
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(*choice.display, &bounds) != 0) return Failure(SDL_GetError());
    // Full screen takes the display the window's centre is on, so this places that too.
    return PlaceWindow({bounds.x, bounds.y, bounds.w, bounds.h}, kCanvasWidth, kCanvasHeight);
}

}  // namespace

Result<StageWindow> createWindowAndRenderer(const ScreenChoice& choice) {
    StageWindow stage;
    // SDL would turn SIGINT and SIGTERM into SDL_QUIT, which the loop ignores (it stands for the
    // window manager's close button): the stage could then be stopped neither by Ctrl+C in its
    // terminal nor by kill. Keep the signals' own meaning.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Result<Area> place = windowPlace(choice);
    if (!place) return std::unexpected(place.error());
    // Full screen keeps the display's own mode: a projector is not switched to 800 x 600.
    uint32_t flags = SDL_WINDOW_SHOWN | (choice.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Creating the window brings up SDL's video subsystem and its event queue.
    stage.window.reset(SDL_CreateWindow("lumra", place->x, place->y, place->w, place->h, flags));
    if (!stage.window) return Failure(SDL_GetError());
    showCursorFor(choice.fullScreen);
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

void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFrames* viewers) {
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
        if (viewers) FeedViewers(stage, *viewers, stage.redraw);
        int64_t elapsed = monotonicNanos() - t0;
        // A coarse clock can measure 0 ns; count that as 1 ns rather than divide by zero.
        stage.statusBar.CalcFPS = kNanosPerSecond / std::max<int64_t>(elapsed, 1);
        if (elapsed < frameTime)
            SDL_Delay(static_cast<uint32_t>((frameTime - elapsed) / 1'000'000));
        stage.redraw = false;
    }
}

Result<void> Main(const std::string& bind, CueParser parse) {
    returnLargeBlocks();
    // A value that cannot be read stops the stage before it listens, like a bad address.
    Result<ScreenChoice> choice = ReadScreenChoice();
    if (!choice) return std::unexpected(choice.error());
    raiseFileLimit();
    Result<UniqueFd> listener = Listen(bind);
    if (!listener) return std::unexpected(listener.error());
    EventGenerator generator;  // outlives the intake, which pushes into its act queue
    Logf("Listening for commands on %s", bind.c_str());
    warnIfReachable(*listener, bind);
    CueSources words = LUMRA_TRY(openWordIntakes(std::move(parse)));

    Result<StageWindow> stage = createWindowAndRenderer(*choice);
    if (!stage) return std::unexpected(stage.error());
    generator.SetWindowID(SDL_GetWindowID(stage->window.get()));
    // The splash is queued before the intake takes its first connection, so that a record sent
    // the moment the stage listens (a clear, say) is carried out after the splash, not under it.
    // Connections made meanwhile wait in the listener's backlog.
    Splash(generator.Acts());
    Result<std::unique_ptr<Intake>> intake =
        Intake::Start(std::move(*listener), generator.Acts(), std::move(words));
    if (!intake) return std::unexpected(intake.error());
    std::unique_ptr<web::Console> console = LUMRA_TRY(OpenWebConsole(**intake));

    run(stage->window.get(), stage->renderer.get(), generator,
        console ? &console->Frames() : nullptr);

    // Records still arriving are dropped from here on.
    generator.Acts().Close();
    console.reset();  // before the intake it hands cues to
    intake->reset();
    stage->renderer.reset();
    stage->window.reset();
    SDL_Quit();
    return {};
}

}  // namespace lumra
