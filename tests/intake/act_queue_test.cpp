// The bounded act queue: one wake-up at a time, room for the intake to wait on, nothing after
// closing.

#include "intake/act_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace lumra {
namespace {

using namespace std::chrono_literals;

Event tagged(std::string tag) {
    Event event;
    event.Code = kCodeNone;
    event.Tag = std::move(tag);
    return event;
}

TEST(ActQueueTest, FullUntilARecordIsTaken) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i) queue.Push(tagged(std::to_string(i)));
    EXPECT_FALSE(queue.WaitForRoom(0ms));

    EXPECT_EQ(queue.Take()->Tag, "0");
    // A waiting intake being woken is ActQueueRoomTest's (limits_test.cpp), which knows the
    // intake waits before the record is taken.
    EXPECT_TRUE(queue.WaitForRoom(0ms));
}

// Records the intake holds for their turn take room as if queued, and queuing them takes none.
TEST(ActQueueTest, HeldRecordsCountAgainstTheBudget) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i + 2 < ActQueue::kMaxRecords; ++i) queue.Push(tagged("queued"));
    queue.Hold(tagged("held"));
    EXPECT_TRUE(queue.WaitForRoom(0ms));
    queue.Hold(tagged("held"));
    EXPECT_FALSE(queue.WaitForRoom(0ms));
    queue.PushHeld(tagged("held"));
    queue.PushHeld(tagged("held"));
    EXPECT_FALSE(queue.WaitForRoom(0ms));
    queue.Take();
    EXPECT_TRUE(queue.WaitForRoom(0ms));

    Event large = tagged("large");
    large.Text.assign(ActQueue::kMaxBytes, 'x');
    ActQueue bytes([] { return true; });
    bytes.Hold(large);
    EXPECT_FALSE(bytes.WaitForRoom(0ms));
}

TEST(ActQueueTest, LargeRecordsFillItByTheirBytes) {
    ActQueue queue([] { return true; });
    Event large = tagged("large");
    large.Text.assign(ActQueue::kMaxBytes / 4, 'x');
    for (int i = 0; i < 4; ++i) queue.Push(large);
    EXPECT_FALSE(queue.WaitForRoom(0ms));
    queue.Take();
    EXPECT_TRUE(queue.WaitForRoom(0ms));
}

TEST(ActQueueTest, AFailedWakeUpIsAskedForAgain) {
    int asked = 0;
    bool works = false;
    ActQueue queue([&] {
        ++asked;
        return works;
    });
    queue.Push(tagged("a"));
    works = true;
    queue.Push(tagged("b"));
    queue.Push(tagged("c"));
    EXPECT_EQ(asked, 2);
}

TEST(ActQueueTest, ClosedQueueDropsRecordsAndLetsTheIntakeGo) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i) queue.Push(tagged("x"));
    queue.Close();
    EXPECT_TRUE(queue.WaitForRoom(0ms));
    queue.Push(tagged("late"));
    EXPECT_FALSE(queue.Take());
}

}  // namespace
}  // namespace lumra
