#pragma once
// The frame loop, the system's main loop: it takes SDL's events and the waiting records,
// decides whether anything needs repainting, paints, and paces itself.

#include <SDL.h>

#include <cstdint>

#include "stage/input.h"

namespace lumra {

class EventGenerator;
namespace web {
class ViewFeed;
}

// Iterations per second at most.
inline constexpr int64_t kFrameRate = 24;

// Runs the loop on the window and its renderer until a quit (a quit record or Ctrl+Q). The
// records that wait in the same round as the quit, before or after it, are still carried out
// and painted once. `viewers`: the web console's live view, if it is on. `showKeys`: what the
// show's keys do, when a show is loaded.
void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFeed* viewers = nullptr, ShowKeys showKeys = {});

}  // namespace lumra
