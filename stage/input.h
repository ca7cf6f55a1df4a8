#pragma once
// What the frame loop does with each event from SDL's queue: window changes, the wake-up for
// waiting records, Ctrl+Q and F11.

#include <SDL.h>

namespace lumra {

class ActQueue;
struct Stage;

// Handles one SDL event. The window manager's close button (SDL_QUIT) does not end the stage.
void handleEvent(Stage& stage, ActQueue& acts, const SDL_Event& event);

}  // namespace lumra
