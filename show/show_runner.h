#pragma once
// GO and back from a door that must never wait (the stage's window keys, handled by the frame
// loop; the console's server): each is posted to a thread of its own, which carries them out one after another in
// the order they were posted.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "show/show.h"

namespace lumra {

enum class ShowAction { Go, Back };

class ShowRunner {
public:
    // Actions posted and not yet carried out: an operator presses a few keys a second; more
    // than this waiting means the stage cannot take cues, and further presses are refused.
    static constexpr size_t kMaxWaitingPresses = 64;

    // Carries out GOs on `show` through `carryOut` until destroyed.
    ShowRunner(std::shared_ptr<Show> show, CarryOut carryOut);
    // Waits for the action being carried out; those still waiting are dropped.
    ~ShowRunner();
    ShowRunner(const ShowRunner&) = delete;
    ShowRunner& operator=(const ShowRunner&) = delete;

    // Never waits; false, with one log line, when kMaxWaitingPresses actions wait. A GO's
    // answer that is not OK is logged.
    bool Post(ShowAction action);
    // The same, and `answer` is called with the GO's answer (for back, "OK") on the runner's
    // thread, or not at all when the runner ends first or the action is refused.
    bool Post(ShowAction action, Answer answer);

private:
    void serve();

    std::shared_ptr<Show> show;
    CarryOut carryOut;
    std::mutex mutex;
    std::condition_variable work;
    struct Posted {
        ShowAction action;
        Answer answer;
    };
    std::deque<Posted> waiting;
    bool stopping = false;
    std::thread thread;  // last: starts once the rest is made
};

}  // namespace lumra
