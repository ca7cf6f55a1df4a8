#pragma once
// The stage entry, its window and renderer, and the frame loop: the system's main loop.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "event/cue_words.h"
#include "prop/layer.h"
#include "prop/sdl_ptrs.h"
#include "stage/canvas.h"
#include "stage/screen.h"
#include "stage/statusbar.h"

namespace lumra {

class EventGenerator;

// What the frame loop keeps between iterations and the commands act on; main thread only.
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
};

// Iterations per second at most.
inline constexpr int64_t kFrameRate = 24;

// Listens on `bind`, opens the window and runs the loop until a quit. An error only when the
// environment's screen choice cannot be read or met, or the listener, the window or the renderer
// cannot be made.
// `parse` turns the words of text lines and OSC messages into records; without it the stage
// takes only binary records.
Result<void> Main(const std::string& bind, CueParser parse = {});

struct StageWindow {
    SDLWindowUniquePtr window;
    SDLRendererUniquePtr renderer;
};

// The 800 x 600 window titled "lumra" and its accelerated renderer, on the chosen display and
// full screen when asked; an error also when that display does not exist.
Result<StageWindow> createWindowAndRenderer(const ScreenChoice& choice = {});

// The frame loop; returns after a quit.
void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator);

}  // namespace lumra
