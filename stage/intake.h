#pragma once
// The stage's receiving end: one Event per TCP connection, queued in arrival order and announced
// to the frame loop by one SDL wake-up event each.

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "event/event.h"
#include "event/net.h"

namespace lumra {

// Shared by the accept thread, the connection threads (through shared_ptr) and the main thread.
class EventGenerator {
public:
    // Appends `event` to the act queue and returns its wake-up event. Callers hold the posting
    // lock (see QueueAndPost).
    SDL_Event CreateEvent(Event event, uint32_t windowID);

    // The frame loop's only source of SDL events: waits for one after Pause, else polls once.
    // Main thread only.
    std::optional<SDL_Event> NextEvent();
    // Lets the next NextEvent sleep until SDL has an event. Main thread only.
    void Pause() { paused = true; }
    // The Event that the wake-up event being handled stands for; nothing only when a wake-up
    // event arrived that was not posted by QueueAndPost.
    std::optional<Event> Act();

    // From here on records are dropped instead of posted: SDL is about to shut down, and a post
    // into a closed event queue must not look like a failure of the running stage.
    void Close();

private:
    friend Result<void> QueueAndPost(EventGenerator& generator, Event event);

    bool paused = false;  // main thread only

    std::mutex actsMutex;  // guards acts; always taken after postingLock
    std::deque<Event> acts;

    std::mutex postingLock;  // held across append and post, so both happen in the same order
    bool closed = false;     // guarded by postingLock
};

// The stage window's id, written once by Main before the accept thread starts.
uint32_t StageWindowID();
void SetStageWindowID(uint32_t id);

// Appends `event` to the act queue and posts its wake-up event, both under the posting lock.
// Fails with SDL's error text when the post fails.
Result<void> QueueAndPost(EventGenerator& generator, Event event);

// Writes `text` and a line end to standard error and ends the process with status 2: the running
// stage cannot go on.
[[noreturn]] void StopStage(const std::string& text);

// The accept loop: one thread per connection, until accepting fails.
void ListenForCommands(UniqueFd listener, std::shared_ptr<EventGenerator> generator);

// Serves one connection: decodes one Event, logs it, queues and posts it, closes.
void handleConnection(UniqueFd connection, std::shared_ptr<EventGenerator> generator);

}  // namespace lumra
