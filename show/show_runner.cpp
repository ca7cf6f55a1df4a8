/*
 * Hands actions from callers to one worker thread through a bounded queue. Post adds under the
 * mutex and wakes the worker; serve() takes the oldest and carries it out with the mutex released.
 */
#include "show/show_runner.h"

#include "base/log.h"

namespace lumra {

ShowRunner::ShowRunner(std::shared_ptr<Show> show, CarryOut carryOut)
    : show(std::move(show)), carryOut(std::move(carryOut)), thread([this] { serve(); }) {}

ShowRunner::~ShowRunner() {
    {
        // Set under the mutex, so the worker cannot miss it between checking its condition and
        // going to sleep.
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_all();
    thread.join();
}

bool ShowRunner::Post(ShowAction action) {
    return Post(action, [](std::string answer) {
        if (answer != "OK") Logf("GO from the window: %s", answer.c_str());
    });
}

bool ShowRunner::Post(ShowAction action, Answer answer) {
    {
        std::lock_guard lock(mutex);
        if (waiting.size() >= kMaxWaitingPresses) {
            Logf("Refusing a show key: %zu GOs and backs wait already", kMaxWaitingPresses);
            return false;
        }
        waiting.push_back(Posted{action, std::move(answer)});
    }
    work.notify_one();
    return true;
}

void ShowRunner::serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stopping || !waiting.empty(); });
        // Checked before the queue, so that ending drops what still waits.
        if (stopping) return;
        Posted posted = std::move(waiting.front());
        waiting.pop_front();
        // Released while the action runs, so Post can still queue; the running action no longer
        // counts towards the limit.
        lock.unlock();
        if (posted.action == ShowAction::Back) {
            show->Back();
            posted.answer("OK");
        } else {
            show->Go(carryOut, std::move(posted.answer));
        }
        lock.lock();
    }
}

}  // namespace lumra
