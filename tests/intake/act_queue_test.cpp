// The bounded act queue: one wake-up at a time, room for the intake to wait on, nothing after
// closing.

#include "intake/act_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/cue_record.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;

TEST(ActQueueTest, FullUntilARecordIsTaken) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i)
        queue.Push(test::TaggedRecord(std::to_string(i)));
    EXPECT_FALSE(queue.WaitForRoom(0ms));

    EXPECT_EQ(queue.Take()->Tag, "0");
    // A waiting intake being woken is ActQueueRoomTest's (limits_test.cpp), which knows the
    // intake waits before the record is taken.
    EXPECT_TRUE(queue.WaitForRoom(0ms));
}

// Records the intake holds for their turn take room as if queued, and queuing them takes none.
TEST(ActQueueTest, HeldRecordsCountAgainstTheBudget) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i + 2 < ActQueue::kMaxRecords; ++i) queue.Push(test::TaggedRecord("queued"));
    queue.Hold(test::TaggedRecord("held"));
    EXPECT_TRUE(queue.WaitForRoom(0ms));
    queue.Hold(test::TaggedRecord("held"));
    EXPECT_FALSE(queue.WaitForRoom(0ms));
    queue.PushHeld(test::TaggedRecord("held"));
    queue.PushHeld(test::TaggedRecord("held"));
    EXPECT_FALSE(queue.WaitForRoom(0ms));
    queue.Take();
    EXPECT_TRUE(queue.WaitForRoom(0ms));

    Event large = test::TaggedRecord("large");
    large.Text.assign(ActQueue::kMaxBytes, 'x');
    ActQueue bytes([] { return true; });
    bytes.Hold(large);
    EXPECT_FALSE(bytes.WaitForRoom(0ms));
}

TEST(ActQueueTest, LargeRecordsFillItByTheirBytes) {
    ActQueue queue([] { return true; });
    Event large = test::TaggedRecord("large");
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
    queue.Push(test::TaggedRecord("a"));
    works = true;
    queue.Push(test::TaggedRecord("b"));
    queue.Push(test::TaggedRecord("c"));
    EXPECT_EQ(asked, 2);
}

TEST(ActQueueTest, ClosedQueueDropsRecordsAndLetsTheIntakeGo) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i) queue.Push(test::TaggedRecord("x"));
    queue.Close();
    EXPECT_TRUE(queue.WaitForRoom(0ms));
    queue.Push(test::TaggedRecord("late"));
    EXPECT_FALSE(queue.Take());
}

}  // namespace
}  // namespace lumra
