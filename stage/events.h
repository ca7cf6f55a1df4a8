#pragma once
// The frame loop's source of events: SDL's queue (window, keys) and the act queue of received
// records, which wakes the loop with one SDL user event while records wait.

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "intake/act_queue.h"

namespace lumra {

class EventGenerator {
public:
    EventGenerator();
    EventGenerator(const EventGenerator&) = delete;
    EventGenerator& operator=(const EventGenerator&) = delete;

    // The window that wake-up events name; set once the window exists.
    void SetWindowID(uint32_t id) { windowID = id; }
    // Where received records wait; any thread may push.
    ActQueue& Acts() { return acts; }

    // The next SDL event: waits for one after Pause, else polls once. Main thread only.
    std::optional<SDL_Event> NextEvent();
    // Lets the next NextEvent sleep until SDL has an event. Main thread only.
    void Pause() { paused = true; }

    // Whether `event` is a wake-up for waiting records.
    static bool IsWakeUp(const SDL_Event& event) { return event.type == SDL_USEREVENT; }

private:
    bool post();

    std::atomic<uint32_t> windowID{0};
    bool paused = false;  // main thread only
    ActQueue acts;
};

}  // namespace lumra
