// The worker pool: a single worker keeps the order of its jobs, a full queue refuses, a hung job
// is replaced up to the bound, and destruction does not wait for a job that never ends. Jobs
// that must hang wait on a future the test releases before it ends, so no thread outlives it.

#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace lumra {
namespace {

using namespace std::chrono_literals;

// What the jobs did, shared with the workers (which may outlive a pool under test).
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> started;
    std::vector<int> finished;
    std::vector<int> ended;  // one entry per worker thread that has ended

    void Add(std::vector<int> Record::*list, int job) {
        std::lock_guard lock(mutex);
        (this->*list).push_back(job);
        changed.notify_all();
    }
    // Waits (generously) until `count` jobs have reached `list`.
    bool Await(std::vector<int> Record::*list, size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return (this->*list).size() >= count; });
    }
    std::vector<int> Get(std::vector<int> Record::*list) {
        std::lock_guard lock(mutex);
        return this->*list;
    }
};

struct Job {
    int number;
    std::shared_future<void> hold;  // the job waits for it, as a read on a dead mount would
};

// A pool whose jobs record themselves; `release` lets every held job end.
struct Fixture {
    explicit Fixture(WorkerPoolOptions options) : record(std::make_shared<Record>()) {
        options.AtWorkerEnd = [record = record] { record->Add(&Record::ended, 0); };
        pool = std::make_unique<WorkerPool<Job>>(std::move(options), handler(record));
    }
    ~Fixture() { Release(); }

    static WorkerPool<Job>::Handler handler(std::shared_ptr<Record> record) {
        return [record](const Job& job) {
            record->Add(&Record::started, job.number);
            if (job.hold.valid()) job.hold.wait();
            record->Add(&Record::finished, job.number);
        };
    }
    Job Held(int number) const { return {number, held}; }
    void Release() {
        if (!released) release.set_value();
        released = true;
    }

    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    bool released = false;
    std::shared_ptr<Record> record;
    std::unique_ptr<WorkerPool<Job>> pool;
};

TEST(WorkerPoolTest, OneWorkerRunsItsJobsInTheOrderPosted) {
    Fixture f({.Workers = 1, .MaxWaiting = 1000});
    std::vector<int> expected;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(f.pool->TryPost({i, {}}));
        expected.push_back(i);
    }
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_EQ(f.record->Get(&Record::finished), expected);
    f.pool.reset();
    EXPECT_EQ(f.record->Get(&Record::ended).size(), 1u) << "an idle worker is joined";
}

// MaxWaiting counts the jobs not begun: at the bound the next is refused, and once the worker
// has caught up there is room again. Nothing refused is run.
TEST(WorkerPoolTest, AFullQueueRefusesUntilThereIsRoom) {
    Fixture f({.Workers = 1, .MaxWaiting = 3});
    ASSERT_TRUE(f.pool->TryPost(f.Held(0)));
    ASSERT_TRUE(f.record->Await(&Record::started, 1));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(f.pool->TryPost({i, {}}));
    EXPECT_FALSE(f.pool->TryPost({4, {}}));
    EXPECT_FALSE(f.pool->Idle());
    f.Release();
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_TRUE(f.pool->TryPost({5, {}}));
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_EQ(f.record->Get(&Record::finished), (std::vector<int>{0, 1, 2, 3, 5}));
}

// Each job declared hung gets a worker in its place until MaxExtra extra workers are alive; a
// job is declared once, and only once it has run `after`. Once the hung jobs end, the extra
// workers end too.
TEST(WorkerPoolTest, AHungJobIsReplacedUpToTheBound) {
    Fixture f({.Workers = 1, .MaxWaiting = 10, .MaxExtra = 2});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(f.pool->TryPost(f.Held(i)));
    ASSERT_TRUE(f.record->Await(&Record::started, 1));
    EXPECT_TRUE(f.pool->DeclareHung(1h).empty()) << "it has not run that long";
    for (int i = 0; i < 3; ++i) {
        std::vector<std::shared_ptr<const Job>> hung = f.pool->DeclareHung(0ms);
        ASSERT_EQ(hung.size(), 1u);
        EXPECT_EQ(hung[0]->number, i);
        EXPECT_EQ(f.pool->Alive(), std::min<size_t>(i + 2, 3));
        if (i < 2) {
            ASSERT_TRUE(f.record->Await(&Record::started, i + 2)) << "the new worker";
        }
    }
    EXPECT_TRUE(f.pool->DeclareHung(0ms).empty()) << "no job is declared twice";
    EXPECT_EQ(f.record->Get(&Record::started), (std::vector<int>{0, 1, 2}))
        << "the bound is reached: job 3 waits";
    f.Release();
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_EQ(f.record->Get(&Record::finished).size(), 4u);
    EXPECT_EQ(f.pool->Alive(), 1u);
}

// Without extra workers a hung job is still reported, and its worker takes its place back when
// the job ends.
TEST(WorkerPoolTest, AHungWorkerWithoutReplacementComesBack) {
    Fixture f({.Workers = 1, .MaxWaiting = 10, .MaxExtra = 0});
    ASSERT_TRUE(f.pool->TryPost(f.Held(0)));
    ASSERT_TRUE(f.pool->TryPost({1, {}}));
    ASSERT_TRUE(f.record->Await(&Record::started, 1));
    EXPECT_EQ(f.pool->DeclareHung(0ms).size(), 1u);
    EXPECT_EQ(f.pool->Alive(), 1u);
    f.Release();
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_EQ(f.record->Get(&Record::finished), (std::vector<int>{0, 1}));
    ASSERT_TRUE(f.pool->TryPost({2, {}}));
    ASSERT_TRUE(f.pool->WaitIdle(20s));
    EXPECT_EQ(f.record->Get(&Record::finished).size(), 3u);
}

// Destruction drops the jobs not begun and leaves the worker inside a job that does not end;
// that one ends on its own later, with the state it shares, and its thread's end is still called.
TEST(WorkerPoolTest, DestructionDoesNotWaitForAJobThatNeverEnds) {
    Fixture f({.Workers = 1, .MaxWaiting = 10, .JoinWithin = 50ms});
    ASSERT_TRUE(f.pool->TryPost(f.Held(0)));
    ASSERT_TRUE(f.record->Await(&Record::started, 1));
    ASSERT_TRUE(f.pool->TryPost({1, {}}));
    f.pool.reset();
    EXPECT_TRUE(f.record->Get(&Record::finished).empty()) << "returned while the job waits";
    EXPECT_TRUE(f.record->Get(&Record::ended).empty());
    f.Release();
    ASSERT_TRUE(f.record->Await(&Record::ended, 1));
    EXPECT_EQ(f.record->Get(&Record::finished), std::vector<int>{0}) << "job 1 was dropped";
}

}  // namespace
}  // namespace lumra
