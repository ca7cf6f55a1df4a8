#include "base/worker_pool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "base/mutex_protected.h"

namespace lumra::detail {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Held by the pool and by each of its workers: a worker left inside a hung job keeps it alive
// after the pool is gone, and holds nothing else.
struct PoolCore::Shared {
    struct Worker {
        enum class Role { Regular, Hung, Ended } role = Role::Regular;
        std::thread thread;  // joined or detached by the owner's side, never by the worker
        std::optional<Clock::time_point> since;  // inside `job` since
        Job job;
    };
    struct State {
        std::deque<Job> waiting;
        std::map<size_t, Worker> workers;
        size_t nextId = 0;
        bool stopping = false;

        size_t count(Worker::Role role) const {
            return static_cast<size_t>(std::count_if(
                workers.begin(), workers.end(), [&](auto& w) { return w.second.role == role; }));
        }
        size_t alive() const { return workers.size() - count(Worker::Role::Ended); }
        bool idle() const {
            return waiting.empty() && std::none_of(workers.begin(), workers.end(),
                                                   [](auto& w) { return w.second.since; });
        }
        // Threads of workers that have ended, taken out to be joined without the lock.
        std::vector<std::thread> takeEnded() {
            std::vector<std::thread> ended;
            for (auto it = workers.begin(); it != workers.end();) {
                if (it->second.role != Worker::Role::Ended) {
                    ++it;
                    continue;
                }
                ended.push_back(std::move(it->second.thread));
                it = workers.erase(it);
            }
            return ended;
        }
    };

    Shared(WorkerPoolOptions options, Handler handler)
        : options(std::move(options)), handler(std::move(handler)) {}

    // With the lock held: one more worker.
    static void start(const std::shared_ptr<Shared>& shared, State& state) {
        size_t id = state.nextId++;
        Worker& worker = state.workers[id];
        worker.thread = std::thread([shared, id] { shared->serve(id); });
    }

    void serve(size_t id) {
        prepareThread();
        {
            auto locked = state.Lock();
            for (;;) {
                wake.wait(locked.Guard(),
                          [&] { return locked->stopping || !locked->waiting.empty(); });
                if (locked->stopping) break;
                Job job = std::move(locked->waiting.front());
                locked->waiting.pop_front();
                locked->workers.at(id).since = Clock::now();
                locked->workers.at(id).job = job;
                locked.Guard().unlock();
                handler(job);
                job.reset();
                locked.Guard().lock();
                Worker& me = locked->workers.at(id);
                me.since.reset();
                me.job.reset();
                changed.notify_all();
                if (me.role == Worker::Role::Hung) {
                    // Back from a dead mount: its place again if no replacement took it.
                    if (locked->count(Worker::Role::Regular) >= options.Workers) break;
                    me.role = Worker::Role::Regular;
                }
            }
            locked->workers.at(id).role = Worker::Role::Ended;
            changed.notify_all();
        }
        if (options.AtWorkerEnd) options.AtWorkerEnd();
    }

    void prepareThread() const {
        if (!options.Name.empty())
            pthread_setname_np(pthread_self(), options.Name.substr(0, 15).c_str());
        if (options.Niceness != 0) {
            auto thread = static_cast<id_t>(syscall(SYS_gettid));
            errno = 0;
            int now = getpriority(PRIO_PROCESS, thread);
            if (errno == 0) setpriority(PRIO_PROCESS, thread, now + options.Niceness);
        }
    }

    const WorkerPoolOptions options;
    const Handler handler;
    MutexProtected<State> state;
    std::condition_variable wake;     // a job has come, or the pool stops
    std::condition_variable changed;  // a job has ended, or a worker
};

PoolCore::PoolCore(WorkerPoolOptions options, Handler handler)
    : shared(std::make_shared<Shared>(std::move(options), std::move(handler))) {
    shared->state.WithLocked([&](Shared::State& state) {
        for (size_t i = 0; i < shared->options.Workers; ++i) Shared::start(shared, state);
    });
}

PoolCore::~PoolCore() {
    std::vector<std::thread> ended;
    {
        auto locked = shared->state.Lock();
        locked->stopping = true;
        locked->waiting.clear();
        shared->wake.notify_all();
        // Idle workers end at once; those inside a job get JoinWithin to finish it.
        shared->changed.wait(locked.Guard(), [&] {
            return std::all_of(locked->workers.begin(), locked->workers.end(), [](auto& w) {
                return w.second.role == Shared::Worker::Role::Ended || w.second.since;
            });
        });
        shared->changed.wait_for(locked.Guard(), shared->options.JoinWithin,
                                 [&] { return locked->alive() == 0; });
        ended = locked->takeEnded();
        // Inside a job that does not end: left to end with the process. It holds `shared`,
        // where its entry stays for it to mark itself ended.
        for (auto& [id, worker] : locked->workers) worker.thread.detach();
    }
    for (std::thread& thread : ended) thread.join();
}

bool PoolCore::TryPost(Job job) {
    bool taken = shared->state.WithLocked([&](Shared::State& state) {
        if (state.stopping || state.waiting.size() >= shared->options.MaxWaiting) return false;
        state.waiting.push_back(std::move(job));
        return true;
    });
    if (taken) shared->wake.notify_one();
    return taken;
}

std::vector<PoolCore::Job> PoolCore::DeclareHung(std::chrono::milliseconds after) {
    using Role = Shared::Worker::Role;
    std::vector<Job> hung;
    std::vector<std::thread> ended;
    Clock::time_point now = Clock::now();
    shared->state.WithLocked([&](Shared::State& state) {
        for (auto& [id, worker] : state.workers) {
            if (worker.role != Role::Regular || !worker.since || now - *worker.since < after)
                continue;
            worker.role = Role::Hung;
            hung.push_back(worker.job);
        }
        ended = state.takeEnded();
        if (state.stopping) return;
        const WorkerPoolOptions& options = shared->options;
        while (state.count(Role::Regular) < options.Workers &&
               state.alive() < options.Workers + options.MaxExtra)
            Shared::start(shared, state);
    });
    for (std::thread& thread : ended) thread.join();
    return hung;
}

bool PoolCore::WaitIdle(std::chrono::milliseconds timeout) {
    auto locked = shared->state.Lock();
    return shared->changed.wait_for(locked.Guard(), timeout, [&] { return locked->idle(); });
}

bool PoolCore::Idle() const {
    return shared->state.WithLocked([](const Shared::State& state) { return state.idle(); });
}

size_t PoolCore::Alive() const {
    return shared->state.WithLocked([](const Shared::State& state) { return state.alive(); });
}

}  // namespace lumra::detail
