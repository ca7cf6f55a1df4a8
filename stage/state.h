#pragma once
// The stage's state: what the frame loop keeps between iterations and the commands act on. The
// frame loop (stage.cpp) owns it; the commands (commands.cpp) only receive it.

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "prop/layer.h"
#include "stage/canvas.h"
#include "stage/input.h"
#include "stage/statusbar.h"

namespace lumra {

// Main thread only.
struct Stage {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool running = true;
    bool redraw = true;
    int64_t lastLiveCount = 0;
    bool fullScreen = false;
    // The size cues are laid out on: the window's, or the fixed canvas while full screen.
    int32_t width = 0;
    int32_t height = 0;
    Canvas canvas;
    SDL_Color background{};
    std::unique_ptr<Layer> root;
    Statistics statusBar;
    ShowKeys showKeys;
};

}  // namespace lumra
