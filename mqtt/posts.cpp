/*
 * Queues publications under one lock until Take empties the queue in a single swap; the notify
 * callback runs inside that lock, so it must not call back into Posts.
 */
#include "mqtt/posts.h"

#include <utility>

namespace lumra::mqtt {

bool Posts::Post(std::vector<Publication> batch) {
    return held.WithLocked([&](Held& h) {
        // With 250 waiting, a batch of 6 fits and one of 7 is refused whole.
        if (h.waiting.size() + batch.size() > kMaxWaiting) return false;
        for (Publication& publication : batch) h.waiting.push_back(std::move(publication));
        if (h.notify) h.notify();
        return true;
    });
}

std::deque<Publication> Posts::Take() {
    return held.WithLocked([](Held& h) { return std::exchange(h.waiting, {}); });
}

void Posts::OnPost(std::function<void()> posted) {
    held.WithLocked([&](Held& h) { h.notify = std::move(posted); });
}

}  // namespace lumra::mqtt
