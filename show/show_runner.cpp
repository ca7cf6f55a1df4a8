#include "show/show_runner.h"

#include "base/log.h"

namespace lumra {

ShowRunner::ShowRunner(std::shared_ptr<Show> show, CarryOut carryOut)
    : show(std::move(show)), carryOut(std::move(carryOut)), thread([this] { serve(); }) {}

ShowRunner::~ShowRunner() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    work.notify_all();
    thread.join();
}

bool ShowRunner::Post(ShowAction action) {
    {
        std::lock_guard lock(mutex);
        if (waiting.size() >= kMaxWaitingPresses) {
            Logf("Refusing a show key: %zu GOs and backs wait already", kMaxWaitingPresses);
            return false;
        }
        waiting.push_back(action);
    }
    work.notify_one();
    return true;
}

void ShowRunner::serve() {
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return stopping || !waiting.empty(); });
        if (stopping) return;
        ShowAction action = waiting.front();
        waiting.pop_front();
        lock.unlock();
        if (action == ShowAction::Back) {
            show->Back();
        } else {
            show->Go(carryOut, [](std::string answer) {
                if (answer != "OK") Logf("GO from the window: %s", answer.c_str());
            });
        }
        lock.lock();
    }
}

}  // namespace lumra
