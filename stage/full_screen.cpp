/*
 * Switches the stage between window and full screen, then derives cursor and layout size from the
 * new mode.
 */
#include "stage/full_screen.h"

#include <SDL.h>

#include "base/log.h"
#include "stage/screen.h"
#include "stage/state.h"

namespace lumra {

void layOut(Stage& stage) {
    if (stage.fullScreen) {
        stage.width = kCanvasWidth;
        stage.height = kCanvasHeight;
    } else {
        SDL_GetWindowSize(stage.window, &stage.width, &stage.height);
    }
    stage.statusBar.OnWindowResize(stage.width, stage.height);
}

void showCursorFor(bool fullScreen) {
    SDL_ShowCursor(fullScreen ? SDL_DISABLE : SDL_ENABLE);
}

void toggleFullScreen(Stage& stage) {
    bool wanted = !stage.fullScreen;
    // A non-zero result means SDL refused: returning before anything is assigned keeps flag,
    // cursor and layout matching the mode still shown.
    if (SDL_SetWindowFullscreen(stage.window, wanted ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        Logf("Full screen could not be %s: %s", wanted ? "entered" : "left", SDL_GetError());
        return;
    }
    stage.fullScreen = wanted;
    showCursorFor(wanted);
    // Picks the size by stage.fullScreen, so the flag must already hold the new mode.
    layOut(stage);
    stage.redraw = true;
    Logf("Full screen %s", wanted ? "on" : "off");
}

}  // namespace lumra
