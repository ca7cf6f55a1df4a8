#pragma once
// Placing a prop's rectangle in the window by the Event's Position, X and Y.

#include <SDL.h>

#include <cstdint>

#include "event/event.h"

namespace lumra {

// Sets rect.x and rect.y for a window of W x H; width and height are kept.
void SetPosition(const Event& event, int32_t W, int32_t H, SDL_Rect& rect);

// Reseeds the process-wide placement random source (seeded from the Unix time at start).
void SeedPlacement(uint64_t seed);

}  // namespace lumra
