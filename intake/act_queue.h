#pragma once
// The act queue: received records waiting for the frame loop, oldest first. It is bounded, so
// that a frame loop held up by a heavy cue makes the intake stop reading (the peers wait in their
// sockets) instead of letting records pile up in memory; and it asks for at most one wake-up at a
// time, so that a flood can never fill the window system's event queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "event/event.h"

namespace lumra {

class ActQueue {
public:
    // Records that may wait at once: far more than any show sends within one slow frame.
    static constexpr size_t kMaxRecords = 10'000;
    // And their bytes together: a few large records (long texts, point lists) fill it first.
    static constexpr size_t kMaxBytes = size_t{64} << 20;

    // `wake` asks the frame loop to come and take the records; it may be called from any thread
    // that pushes, and returns false when the request could not be made (the frame loop then
    // finds the records on its next round anyway).
    explicit ActQueue(std::function<bool()> wake);
    ActQueue(const ActQueue&) = delete;
    ActQueue& operator=(const ActQueue&) = delete;

    // Appends `event` (even when full: the caller holds back before that) and wakes the frame
    // loop unless a wake-up is already on its way. Dropped once the queue is closed.
    void Push(Event event);
    // A record the intake holds for its turn counts against the budget from then on, as if it
    // were queued: PushHeld queues it, which takes no more room.
    void Hold(const Event& event);
    void PushHeld(Event event);
    // Waits until there is room or `timeout` passes; true when there is room (or the queue is
    // closed, so that nobody waits for a frame loop that has ended). Held records count.
    bool WaitForRoom(std::chrono::milliseconds timeout);

    // Frame loop: the wake-up has arrived; a later Push asks for a new one.
    void Woken();
    // Frame loop: takes the oldest record.
    std::optional<Event> Take();
    // From here on records are dropped: the frame loop has ended.
    void Close();

    // What a record counts against kMaxBytes.
    static size_t Weight(const Event& event);

private:
    bool fullLocked() const {
        return acts.size() + held >= kMaxRecords || bytes + heldBytes >= kMaxBytes;
    }
    void pushLocked(Event event, std::unique_lock<std::mutex>& lock);

    std::function<bool()> wake;
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Event> acts;
    size_t bytes = 0;
    size_t held = 0;  // records held by the intake, not yet pushed
    size_t heldBytes = 0;
    bool wakePending = false;
    bool closed = false;
};

}  // namespace lumra
