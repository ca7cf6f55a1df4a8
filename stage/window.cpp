#include "stage/window.h"

#include <SDL.h>

#include <string_view>

#include "base/log.h"
#include "stage/full_screen.h"
#include "stage/show_window.h"

namespace lumra {
namespace {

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
    Area place = LUMRA_TRY(windowPlace(choice));
    // Full screen keeps the display's own mode: a projector is not switched to 800 x 600.
    // Created hidden: SDL's own showing could wait for the window manager without end.
    uint32_t flags = SDL_WINDOW_HIDDEN | (choice.fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Creating the window brings up SDL's video subsystem and its event queue.
    stage.window.reset(SDL_CreateWindow("lumra", place.x, place.y, place.w, place.h, flags));
    if (!stage.window) return Failure(SDL_GetError());
    LUMRA_TRY(showWindow(stage.window.get()));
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

}  // namespace lumra
