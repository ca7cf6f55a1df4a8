#pragma once
// The one way the stage runs background work: a bounded queue of jobs and a few worker threads
// that hand each job to one handler. How the workers end is decided here, once: at destruction
// they are stopped and joined within a stated bound, and one still inside a job after it (a read
// on a dead network mount, which even SIGKILL does not interrupt) is left to end with the
// process. Such a worker holds only the pool's shared state and its job, never its owner: the
// handler must capture nothing but what it shares (shared pointers, copies).
//
// A job that runs too long can be declared hung by the pool's owner (DeclareHung): another worker
// takes the hung one's place, up to a bound of extra workers, so that a dead mount holds only
// the jobs that touch it.
//
//   WorkerPool<Save> saves({.Name = "lumra-save", .MaxWaiting = 16}, [](const Save& save) {...});
//   if (!saves.TryPost(Save{...})) refuse();

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumra {

struct WorkerPoolOptions {
    std::string Name{};  // the workers' thread name, as `top -H` shows it (15 bytes at most)
    size_t Workers = 1;
    // Jobs waiting for a worker at most (those being run not counted): TryPost refuses beyond.
    size_t MaxWaiting = 1;
    // Workers started in place of hung ones, alive at once at most. A hung worker that comes
    // back takes its old place if one is free, else it ends.
    size_t MaxExtra = 0;
    // At destruction, how long workers inside a job are waited for (idle ones end at once).
    std::chrono::milliseconds JoinWithin{0};
    // Added to each worker's nice value: background work yields to the frame loop.
    int Niceness = 0;
    // Called on each worker's thread as it ends (a library's per-thread storage freed).
    std::function<void()> AtWorkerEnd{};
};

namespace detail {

// The pool without its job type: jobs are shared pointers that only the typed pool casts.
class PoolCore {
public:
    using Job = std::shared_ptr<const void>;
    using Handler = std::function<void(const Job&)>;

    PoolCore(WorkerPoolOptions options, Handler handler);
    ~PoolCore();
    PoolCore(const PoolCore&) = delete;
    PoolCore& operator=(const PoolCore&) = delete;

    bool TryPost(Job job);
    std::vector<Job> DeclareHung(std::chrono::milliseconds after);
    bool WaitIdle(std::chrono::milliseconds timeout);
    bool Idle() const;
    size_t Alive() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared;
};

}  // namespace detail

template <typename Job>
class WorkerPool {
public:
    // Runs on a worker, with no lock held; it may be called on several workers at once when
    // Workers > 1. The job is only read: a hung job is read by the owner too.
    using Handler = std::function<void(const Job&)>;

    // Starts the workers.
    WorkerPool(WorkerPoolOptions options, Handler handler)
        : core(std::move(options),
               [handler = std::move(handler)](const detail::PoolCore::Job& job) {
                   handler(*static_cast<const Job*>(job.get()));
               }) {}
    // Drops the jobs not begun, stops the workers and joins them: the idle ones at once, those
    // inside a job if it ends within JoinWithin; the others are left to end with the process.
    ~WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Any thread, never waits: queues `job` for the next free worker (a single worker runs them
    // in the order posted); false when MaxWaiting jobs wait already.
    bool TryPost(Job job) { return core.TryPost(std::make_shared<const Job>(std::move(job))); }
    // Any thread, never waits for a job: the jobs that have run `after` or longer and were not
    // declared before, each now counted as hung. A worker is started in the place of each, while
    // fewer than Workers + MaxExtra are alive, and in the place of any that ended while none
    // could be started. What a hung job does when it ends is the handler's affair.
    std::vector<std::shared_ptr<const Job>> DeclareHung(std::chrono::milliseconds after) {
        std::vector<std::shared_ptr<const Job>> hung;
        for (detail::PoolCore::Job& job : core.DeclareHung(after))
            hung.push_back(std::static_pointer_cast<const Job>(std::move(job)));
        return hung;
    }
    // Waits until no job waits or runs (hung ones too), or `timeout` passes; true when idle.
    bool WaitIdle(std::chrono::milliseconds timeout) { return core.WaitIdle(timeout); }
    // Whether no job waits or runs.
    bool Idle() const { return core.Idle(); }
    // Worker threads alive, hung ones included.
    size_t Alive() const { return core.Alive(); }

private:
    detail::PoolCore core;
};

}  // namespace lumra
