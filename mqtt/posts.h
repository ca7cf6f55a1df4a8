#pragma once
// Cues for the stages of a show, posted at a GO (from the intake's thread) and published by the
// broker's door: each with its topic and the time to show it, so that every stage changes on the
// same frame.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/mutex_protected.h"

namespace lumra::mqtt {

struct Publication {
    std::string Topic;     // lumra/<name>/cue or lumra/all/cue
    std::string Payload;   // a text line's words
    int64_t AtMillis = 0;  // the time to show, milliseconds since the epoch; 0: at once
};

class Posts {
public:
    // Publications not yet handed to the client: a show's GOs come a few a second, each with a
    // message for a few stages; past this (a broker away for long) a GO's cues are refused.
    static constexpr size_t kMaxWaiting = 256;

    // Any thread, never waits: takes all of `batch`, or nothing when it would go past
    // kMaxWaiting.
    bool Post(std::vector<Publication> batch);
    // The door's thread: what was posted, oldest first.
    std::deque<Publication> Take();
    // `posted` is called after each Post, from the thread that posted.
    void OnPost(std::function<void()> posted);

private:
    struct Held {
        std::deque<Publication> waiting;
        std::function<void()> notify;
    };
    MutexProtected<Held> held;
};

}  // namespace lumra::mqtt
