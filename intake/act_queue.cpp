#include "intake/act_queue.h"

#include <utility>

namespace lumra {

ActQueue::ActQueue(std::function<bool()> wake) : wake(std::move(wake)) {}

size_t ActQueue::Weight(const Event& event) {
    return sizeof(Event) + event.ImageURI.size() + event.Position.size() + event.FontColor.size() +
           event.Font.size() + event.BgColor.size() + event.Text.size() +
           event.Points.size() * sizeof(int64_t) + event.Tag.size();
}

void ActQueue::Push(Event event) {
    std::unique_lock lock(mutex);
    pushLocked(std::move(event), lock);
}

void ActQueue::Hold(const Event& event) {
    std::lock_guard lock(mutex);
    if (closed) return;
    ++held;
    heldBytes += Weight(event);
}

void ActQueue::PushHeld(Event event) {
    std::unique_lock lock(mutex);
    if (closed) return;
    --held;
    heldBytes -= Weight(event);
    pushLocked(std::move(event), lock);
}

void ActQueue::pushLocked(Event event, std::unique_lock<std::mutex>& lock) {
    if (closed) return;
    bytes += Weight(event);
    acts.push_back(std::move(event));
    bool wakeNow = !wakePending;
    wakePending = true;
    lock.unlock();
    // Outside the lock: the frame loop may be taking records meanwhile, and a wake-up that
    // finds them gone already costs it one empty round.
    if (wakeNow && !wake()) {
        std::lock_guard relock(mutex);
        wakePending = false;
    }
}

bool ActQueue::WaitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return room.wait_for(lock, timeout, [this] { return closed || !fullLocked(); });
}

void ActQueue::Woken() {
    std::lock_guard lock(mutex);
    wakePending = false;
}

std::optional<Event> ActQueue::Take() {
    std::optional<Event> event;
    {
        std::lock_guard lock(mutex);
        if (acts.empty()) return std::nullopt;
        bool wasFull = fullLocked();
        event = std::move(acts.front());
        acts.pop_front();
        bytes -= Weight(*event);
        if (!wasFull || fullLocked()) return event;
    }
    room.notify_all();
    return event;
}

void ActQueue::Close() {
    {
        std::lock_guard lock(mutex);
        closed = true;
        acts.clear();
        bytes = 0;
        held = 0;
        heldBytes = 0;
    }
    room.notify_all();
}

}  // namespace lumra
