#include "stage/events.h"

#include "base/log.h"

namespace lumra {
namespace {

// A sleeping frame loop looks at the act queue at least this often, so that records whose
// wake-up could not be posted (SDL's queue full of window-system events) are not stranded.
constexpr int kLongestSleepMs = 250;

}  // namespace

EventGenerator::EventGenerator() : acts([this] { return post(); }) {}

bool EventGenerator::post() {
    SDL_Event wakeUp{};
    wakeUp.user.type = SDL_USEREVENT;
    wakeUp.user.timestamp = SDL_GetTicks();
    wakeUp.user.windowID = windowID.load(std::memory_order_relaxed);
    if (SDL_PushEvent(&wakeUp) >= 0) return true;
    Logf("Waking the frame loop failed: %s", SDL_GetError());
    return false;
}

std::optional<SDL_Event> EventGenerator::NextEvent() {
    SDL_Event event;
    if (paused) {
        int got = SDL_WaitEventTimeout(&event, kLongestSleepMs);
        paused = false;
        if (got == 0) return std::nullopt;
        return event;
    }
    if (SDL_PollEvent(&event) == 0) return std::nullopt;
    return event;
}

}  // namespace lumra
