#pragma once
// Showing the stage's window without waiting on the window manager for ever.
//
// SDL's X11 backend maps a window and then waits, without a limit, for the server to say it is
// mapped. Under a window manager the map is only a request to the manager, and one that is
// still starting (a kiosk session starts it together with the stage) can drop the request:
// the stage would never get past showing its window. So on X11 the window is mapped here,
// asked for again while it stays unmapped, and given up on after a stated time; SDL then finds
// it mapped and does not wait.

#include <SDL.h>

#include <chrono>

#include "base/error.h"

namespace lumra {

// How long the window manager has to show the window: far longer than any manager takes once
// it runs (milliseconds), and long enough for one that starts on a slow machine.
inline constexpr std::chrono::seconds kLongestWaitForShow{10};
// How often an unanswered map request is made again.
inline constexpr std::chrono::milliseconds kMapRequestRepeat{500};

// Shows `window`, created hidden. An error when the window manager has not shown it after
// kLongestWaitForShow.
Result<void> showWindow(SDL_Window* window);

}  // namespace lumra
