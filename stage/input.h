#pragma once
// What the frame loop does with each event from SDL's queue: window changes, the wake-up for
// waiting records, Ctrl+Q, F11 and the show's keys.

#include <SDL.h>

#include <functional>

namespace lumra {

// What the window's show keys do when a show is loaded (unset: the keys do nothing). Called on
// the frame loop, so they must never wait.
struct ShowKeys {
    std::function<void()> Go;    // Space, Right arrow, Page Down (a presenter's clicker)
    std::function<void()> Back;  // Left arrow, Page Up
};

class ActQueue;
struct Stage;

// Handles one SDL event. The window manager's close button (SDL_QUIT) does not end the stage.
void handleEvent(Stage& stage, ActQueue& acts, const SDL_Event& event);

}  // namespace lumra
