#pragma once
// The stage's window and renderer: placed on the chosen display, full screen when asked.

#include "base/error.h"
#include "prop/sdl_ptrs.h"
#include "stage/screen.h"

namespace lumra {

struct StageWindow {
    SDLWindowUniquePtr window;
    SDLRendererUniquePtr renderer;
};

// The 800 x 600 window titled "lumra", shown, and its accelerated renderer, on the chosen
// display and full screen when asked; an error also when that display does not exist or the
// window manager does not show the window in time (show_window.h).
Result<StageWindow> createWindowAndRenderer(const ScreenChoice& choice = {});

}  // namespace lumra
