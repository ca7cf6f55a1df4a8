#include "stage/show_window.h"

// Brings in Xlib (its macros None, Bool, Status and Success among them): kept to this file.
#include <SDL_syswm.h>

#include <string>
#include <thread>

namespace lumra {
namespace {

bool isMapped(Display* display, Window window) {
    XWindowAttributes attributes;
    // A round trip: it also sends the map requests made before it.
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state != IsUnmapped;
}

Result<void> mapOnX11(Display* display, Window window) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point asked = start;
    XMapRaised(display, window);
    while (!isMapped(display, window)) {
        Clock::time_point now = Clock::now();
        if (now - start >= kLongestWaitForShow)
            return Failure("The window manager did not show the window within " +
                           std::to_string(kLongestWaitForShow.count()) + " seconds");
        if (now - asked >= kMapRequestRepeat) {
            // A manager that dropped the request gets a new one; one that is managing the
            // window already takes the second for the first.
            XMapRaised(display, window);
            asked = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the X server
    }
    return {};
}

}  // namespace

Result<void> showWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
        LUMRA_TRY(mapOnX11(info.info.x11.display, info.info.x11.window));
    // Mapped already on X11, so SDL only takes note (and applies full screen); elsewhere SDL
    // shows it.
    SDL_ShowWindow(window);
    return {};
}

}  // namespace lumra
