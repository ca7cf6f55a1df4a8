#pragma once
// Colours from text ("red", "ffcc00", ...) and the renderer's draw colour.

#include <SDL.h>

#include <string_view>

namespace lumra {

// Never fails: unreadable pairs become 0 and are logged. Always opaque.
SDL_Color Color(std::string_view text);

void UseColor(SDL_Renderer* renderer, SDL_Color colour);

}  // namespace lumra
