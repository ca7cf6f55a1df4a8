#pragma once
// The stage's receiving end: one Event per TCP connection, queued in arrival order and announced
// to the frame loop by one SDL wake-up event each.

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "event/event.h"
#include "event/net.h"

namespace lumra {

// Keeps records in the order in which their connections were accepted, as far as that order is
// known: a script that runs the client once per cue sends cue 2 only after cue 1's connection is
// closed, and cue 2's thread must not overtake cue 1's. A decoded record is handed on (logged,
// queued and posted) once every connection accepted before it is finished, or is idle: a
// connection whose bytes or end have arrived has its record on the way and goes first, one that
// has received nothing holds nobody back. The thread that finishes hands on every record that is
// then in turn, so records that wait cost no extra thread switch; none waits longer than a second.
class ArrivalOrder {
public:
    // Accept thread: registers a connection; the ticket orders it after every earlier one.
    uint64_t Enter(int fd);
    // Connection thread, once its stream is decoded (`event`) or has failed (nothing): hands
    // every record that is now in turn to `handOn`, in accept order, and returns once this
    // connection's own record has been handed on. The connection stays open until then.
    void Finish(uint64_t ticket, std::optional<Event> event,
                const std::function<void(Event)>& handOn);

private:
    struct Connection {
        int fd;
        std::optional<Event> event;  // decoded, waiting for its turn
    };
    // Hands on the records in turn; with `force`, waits for no connection still reading.
    void handOnInTurn(bool force, const std::function<void(Event)>& handOn);

    std::mutex mutex;
    std::condition_variable handedOn;
    std::map<uint64_t, Connection> pending;  // by ticket, in accept order
    uint64_t next = 0;
};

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

    ArrivalOrder Arrivals;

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

// Serves one connection: decodes one Event, waits for its turn, logs it, queues and posts it,
// closes.
void handleConnection(UniqueFd connection, uint64_t ticket,
                      std::shared_ptr<EventGenerator> generator);

}  // namespace lumra
