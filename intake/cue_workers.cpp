#include "intake/cue_workers.h"

#include <optional>
#include <utility>

#include "base/event_fd.h"

namespace lumra {

// Shared by the intake thread and the workers; a worker that outlives the CueWorkers keeps it.
struct CueWorkers::State {
    struct Job {
        uint64_t ticket;
        std::vector<std::string> words;
    };

    CueParser parse;
    std::optional<EventFd> ready;
    mutable std::mutex mutex;
    std::condition_variable work;
    std::condition_variable ended;
    std::deque<Job> jobs;
    std::vector<Parsed> parsed;
    std::vector<bool> finished;
    bool stopping = false;

    void serve(size_t worker) {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (jobs.empty()) {
                work.wait(lock);
                continue;
            }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            Result<Event> record = parse(job.words);
            lock.lock();
            if (stopping) break;
            parsed.push_back({job.ticket, record ? Result<std::optional<Event>>(std::move(*record))
                                                 : std::unexpected(record.error())});
            ready->Signal();
        }
        finished[worker] = true;
        ended.notify_all();
    }
};

CueWorkers::CueWorkers(std::shared_ptr<State> state) : state(std::move(state)) {
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([shared = this->state, i] { shared->serve(i); });
}

Result<std::unique_ptr<CueWorkers>> CueWorkers::Start(CueParser parse) {
    auto state = std::make_shared<State>();
    state->parse = std::move(parse);
    state->ready = LUMRA_TRY(EventFd::Create());
    state->finished.assign(kThreads, false);
    return std::unique_ptr<CueWorkers>(new CueWorkers(std::move(state)));
}

CueWorkers::~CueWorkers() {
    std::unique_lock lock(state->mutex);
    state->stopping = true;
    state->work.notify_all();
    state->ended.wait_for(lock, kQuitWait, [this] {
        for (bool done : state->finished)
            if (!done) return false;
        return true;
    });
    std::vector<bool> finished = state->finished;
    lock.unlock();
    for (size_t i = 0; i < threads.size(); ++i) {
        if (finished[i])
            threads[i].join();
        else
            threads[i].detach();  // inside a hung call: it holds only `state`
    }
}

int CueWorkers::ReadyFd() const {
    return state->ready->Fd();
}

void CueWorkers::Submit(uint64_t ticket, std::vector<std::string> words) {
    {
        std::lock_guard lock(state->mutex);
        state->jobs.push_back({ticket, std::move(words)});
    }
    state->work.notify_one();
}

void CueWorkers::Settle(uint64_t ticket, Result<std::optional<Event>> outcome) {
    std::lock_guard lock(state->mutex);
    state->parsed.push_back({ticket, std::move(outcome)});
    state->ready->Signal();
}

std::vector<CueWorkers::Parsed> CueWorkers::TakeParsed() {
    state->ready->Drain();
    std::lock_guard lock(state->mutex);
    return std::exchange(state->parsed, {});
}

}  // namespace lumra
