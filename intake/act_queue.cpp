/*
 * Passes records from pushing threads to the frame loop, with one mutex guarding the records,
 * their running totals and the flags. A push runs the preparer first, then appends under the lock
 * and calls the wake function after unlocking. TakeAct takes the record off the totals and signals
 * waiters when room appears. After Close, pushes are dropped.
 */
#include "intake/act_queue.h"

#include <utility>

namespace lumra {

ActQueue::ActQueue(std::function<bool()> wake) : wake(std::move(wake)) {}

// Depends only on the event's contents, so TakeAct subtracts exactly what pushLocked added; a
// queued record must therefore stay unchanged.
size_t ActQueue::Weight(const Event& event) {
    return sizeof(Event) + event.ImageURI.size() + event.Position.size() + event.FontColor.size() +
           event.Font.size() + event.BgColor.size() + event.Text.size() +
           event.Points.size() * sizeof(int64_t) + event.Tag.size();
}

void ActQueue::SetPreparer(Preparer prepare) {
    std::lock_guard lock(mutex);
    preparer = std::move(prepare);
}

std::shared_ptr<Preparation> ActQueue::prepare(const Event& event) {
    {
        std::lock_guard lock(mutex);
        if (closed || !preparer) return nullptr;
    }
    // The preparer is set before any record arrives and never changes after.
    return preparer(event);
}

void ActQueue::Push(Event event) {
    // Comes before locking because prepare takes the same mutex, which is not recursive.
    std::shared_ptr<Preparation> prepared = prepare(event);
    std::unique_lock lock(mutex);
    pushLocked(Act{std::move(event), std::move(prepared), 0}, lock);
}

void ActQueue::Hold(const Event& event) {
    std::lock_guard lock(mutex);
    if (closed) return;
    ++held;
    heldBytes += Weight(event);
}

void ActQueue::PushHeld(Event event, int64_t showAt) {
    std::shared_ptr<Preparation> prepared = prepare(event);
    std::unique_lock lock(mutex);
    // Close has zeroed the held totals, and subtracting from them now would wrap below zero.
    if (closed) return;
    --held;
    // The weight moves from held to queued under one lock, so WaitForRoom never sees room that is
    // not there.
    heldBytes -= Weight(event);
    pushLocked(Act{std::move(event), std::move(prepared), showAt}, lock);
}

void ActQueue::pushLocked(Act act, std::unique_lock<std::mutex>& lock) {
    if (closed) return;
    bytes += Weight(act.event);
    if (act.event.Code == kCodeQuit) ++quits;
    acts.push_back(std::move(act));
    wakeUnlocked(lock);
}

void ActQueue::Wake() {
    std::unique_lock lock(mutex);
    if (closed) return;
    wakeUnlocked(lock);
}

void ActQueue::wakeUnlocked(std::unique_lock<std::mutex>& lock) {
    bool wakeNow = !wakePending;
    wakePending = true;
    lock.unlock();
    // Outside the lock: the frame loop may be taking records meanwhile, and a wake-up that
    // finds them gone already costs it one empty round.
    if (wakeNow && !wake()) {
        // No wake-up is coming, so the flag is cleared; left set, it would keep later pushes from
        // asking for one.
        std::lock_guard relock(mutex);
        wakePending = false;
    }
}

bool ActQueue::WaitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return room.wait_for(lock, timeout, [this] { return closed || !fullLocked(); });
}

void ActQueue::WakeReceived() {
    std::lock_guard lock(mutex);
    wakePending = false;
}

std::optional<ActQueue::Front> ActQueue::Peek() {
    std::lock_guard lock(mutex);
    if (acts.empty()) return std::nullopt;
    const Act& oldest = acts.front();
    bool ready = !oldest.prepared || oldest.prepared->Ready();
    return Front{ready, !ready && oldest.prepared->MayBePassed(), quits > 0, oldest.ShowAt};
}

std::optional<ActQueue::Act> ActQueue::TakeAct() {
    std::optional<Act> act;
    {
        std::lock_guard lock(mutex);
        if (acts.empty()) return std::nullopt;
        bool wasFull = fullLocked();
        act = std::move(acts.front());
        acts.pop_front();
        bytes -= Weight(act->event);
        if (act->event.Code == kCodeQuit) --quits;
        // Waiters are notified only when this take ends the full state. With the bytes well under
        // their limit, going from 10,000 records to 9,999 notifies, while going from 9,999 to
        // 9,998 returns here.
        if (!wasFull || fullLocked()) return act;
    }
    room.notify_all();
    return act;
}

std::optional<Event> ActQueue::Take() {
    std::optional<Act> act = TakeAct();
    if (!act) return std::nullopt;
    return std::move(act->event);
}

void ActQueue::Close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
        acts.clear();
        quits = 0;
        bytes = 0;
        held = 0;
        heldBytes = 0;
    }
    room.notify_all();
}

}  // namespace lumra
