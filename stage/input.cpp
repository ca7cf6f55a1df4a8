#include "stage/input.h"

#include <cstring>

#include "intake/act_queue.h"
#include "stage/full_screen.h"
#include "stage/state.h"

namespace lumra {
namespace {

// Ctrl (left or right, other modifiers allowed) with the key named "Q".
bool isQuitKey(const SDL_KeyboardEvent& key) {
    return (key.keysym.mod & KMOD_CTRL) != 0 &&
           std::strcmp(SDL_GetKeyName(key.keysym.sym), "Q") == 0;
}

// The show's keys, pressed without Ctrl, Alt or the logo key and not repeated by holding them.
void handleShowKey(const ShowKeys& keys, const SDL_KeyboardEvent& key) {
    if (key.repeat != 0 || (key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) != 0) return;
    switch (key.keysym.sym) {
        case SDLK_SPACE:
        case SDLK_RIGHT:
        case SDLK_PAGEDOWN:
            if (keys.Go) keys.Go();
            break;
        case SDLK_LEFT:
        case SDLK_PAGEUP:
            if (keys.Back) keys.Back();
            break;
        default:
            break;
    }
}

}  // namespace

void handleEvent(Stage& stage, ActQueue& acts, const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                layOut(stage);
            stage.redraw = true;
            break;
        case SDL_RENDER_TARGETS_RESET:
            // The offscreen canvas lost its pixels.
            stage.redraw = true;
            break;
        case SDL_USEREVENT:
            // Records wait in the act queue; the loop takes them after SDL's events.
            acts.WakeReceived();
            break;
        case SDL_KEYDOWN:
            if (isQuitKey(event.key))
                stage.running = false;
            else if (event.key.keysym.sym == SDLK_F11 && event.key.repeat == 0)
                toggleFullScreen(stage);
            else
                handleShowKey(stage.showKeys, event.key);
            break;
        default:
            // SDL_QUIT included: the window manager's close button does not end the stage.
            break;
    }
}

}  // namespace lumra
