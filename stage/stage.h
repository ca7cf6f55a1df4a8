#pragma once
// The stage entry, its window and renderer, and the frame loop: the system's main loop.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "event/cue_words.h"
#include "prop/sdl_ptrs.h"
#include "stage/screen.h"
#include "stage/state.h"

namespace lumra {

class EventGenerator;
namespace web {
class ViewFrames;
}

// Iterations per second at most.
inline constexpr int64_t kFrameRate = 24;

// Listens on `bind` (and on the word intakes the environment names), opens the window and runs
// the loop until a quit. `parse` turns the words of text lines and OSC messages into records;
// without it the stage takes only binary records. An error only when the environment's screen
// choice cannot be read or met, or a listener, the window or the renderer cannot be made.
Result<void> Main(const std::string& bind, CueParser parse = {});

struct StageWindow {
    SDLWindowUniquePtr window;
    SDLRendererUniquePtr renderer;
};

// The 800 x 600 window titled "lumra" and its accelerated renderer, on the chosen display and
// full screen when asked; an error also when that display does not exist.
Result<StageWindow> createWindowAndRenderer(const ScreenChoice& choice = {});

// The frame loop; returns after a quit. `viewers`: the web console's live view, if it is on.
void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFrames* viewers = nullptr);

}  // namespace lumra
