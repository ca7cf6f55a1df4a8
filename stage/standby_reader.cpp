#include "stage/standby_reader.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumra {

struct StandbyReader::State {
    std::function<Result<Event>(const std::string&)> parse;
    std::function<void(const Event&, const std::string&)> prepare;
    std::mutex mutex;
    std::condition_variable wanted;
    std::optional<std::pair<std::string, std::string>> next;  // line and name
    bool closed = false;

    void serve() {
        std::unique_lock lock(mutex);
        while (true) {
            wanted.wait(lock, [&] { return closed || next; });
            if (closed) return;
            auto [line, name] = std::move(*next);
            next.reset();
            lock.unlock();
            Result<Event> record = parse(line);
            lock.lock();
            // Under the lock: once the reader is gone, the loader may be too.
            if (closed) return;
            if (record) prepare(*record, name);
        }
    }
};

StandbyReader::StandbyReader(std::function<Result<Event>(const std::string& line)> parse,
                             std::function<void(const Event&, const std::string& name)> prepare)
    : state(std::make_shared<State>()) {
    state->parse = std::move(parse);
    state->prepare = std::move(prepare);
    std::thread([shared = state] { shared->serve(); }).detach();
}

StandbyReader::~StandbyReader() {
    std::lock_guard lock(state->mutex);
    state->closed = true;
    state->wanted.notify_all();
}

void StandbyReader::Read(std::string line, std::string name) {
    std::lock_guard lock(state->mutex);
    state->next.emplace(std::move(line), std::move(name));
    state->wanted.notify_all();
}

}  // namespace lumra
