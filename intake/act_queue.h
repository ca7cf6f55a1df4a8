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
#include <memory>
#include <mutex>
#include <optional>

#include "event/event.h"

namespace lumra {

// What the stage starts for a record the moment it arrives (its files read ahead of its turn).
// The queue only keeps it beside the record and asks whether it is done.
class Preparation {
public:
    virtual ~Preparation() = default;
    // Whether the record may be carried out now. Any thread.
    virtual bool Ready() const = 0;
    // Whether, not ready, it waits on something that may never answer (a file system), so that
    // the records after it may go on without it; false while it only computes. Any thread.
    virtual bool MayBePassed() const { return true; }
};

// Starts the preparation of a record as it arrives; null when it needs none. Called on the
// pushing thread, outside the queue's lock: it must not wait.
using Preparer = std::function<std::shared_ptr<Preparation>(const Event&)>;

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
    // `showAt`: see Act::ShowAt.
    void PushHeld(Event event, int64_t showAt = 0);
    // Waits until there is room or `timeout` passes; true when there is room (or the queue is
    // closed, so that nobody waits for a frame loop that has ended). Held records count.
    bool WaitForRoom(std::chrono::milliseconds timeout);

    // A record with its preparation (null when it needed none).
    struct Act {
        Event event;
        std::shared_ptr<Preparation> prepared;
        // When to carry it out: on the first frame at or after this CLOCK_REALTIME time, in
        // nanoseconds since the epoch (several stages of a show change together); 0: as soon as
        // its turn comes. It holds the records after it until then.
        int64_t ShowAt = 0;
    };
    // What the oldest record waits for.
    struct Front {
        bool ready = false;        // its preparation is done (or it needed none)
        bool passable = false;     // not ready, it waits on a file system
        bool quitWaiting = false;  // a quit waits in the queue: nothing is held for a file
        int64_t showAt = 0;        // its Act::ShowAt
    };

    // Before the first record: every record pushed from then on is handed to `prepare`.
    void SetPreparer(Preparer prepare);
    // Frame loop: the wake-up has arrived; a later Push asks for a new one.
    void WakeReceived();
    // Asks the frame loop to come round (a preparation has ended), unless a wake-up is on its
    // way. Any thread.
    void Wake();
    // Frame loop: the state of the oldest record, nothing when none waits.
    std::optional<Front> Peek();
    // Frame loop: takes the oldest record, ready or not.
    std::optional<Act> TakeAct();
    // Frame loop: takes the oldest record without its preparation.
    std::optional<Event> Take();
    // From here on records are dropped: the frame loop has ended.
    void Close();

    // What a record counts against kMaxBytes.
    static size_t Weight(const Event& event);

private:
    bool fullLocked() const {
        return acts.size() + held >= kMaxRecords || bytes + heldBytes >= kMaxBytes;
    }
    void pushLocked(Act act, std::unique_lock<std::mutex>& lock);
    std::shared_ptr<Preparation> prepare(const Event& event);
    void wakeUnlocked(std::unique_lock<std::mutex>& lock);

    std::function<bool()> wake;
    Preparer preparer;  // set before records arrive, then only read
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Act> acts;
    size_t quits = 0;  // quit records among acts
    size_t bytes = 0;
    size_t held = 0;  // records held by the intake, not yet pushed
    size_t heldBytes = 0;
    bool wakePending = false;
    bool closed = false;
};

}  // namespace lumra
