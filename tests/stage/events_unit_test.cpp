// The frame loop's event source with SDL's event queue but no window: however many records
// arrive, SDL's queue holds at most one wake-up for them.

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "stage/events.h"

namespace lumra {
namespace {

class EventGeneratorTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    // Takes every SDL event now queued; returns how many were wake-ups.
    int drainWakeUps() {
        int wakeUps = 0;
        while (std::optional<SDL_Event> event = generator.NextEvent())
            if (EventGenerator::IsWakeUp(*event)) ++wakeUps;
        return wakeUps;
    }

    EventGenerator generator;
};

Event numbered(int number) {
    Event event;
    event.Code = kCodeNone;
    event.Tag = std::to_string(number);
    return event;
}

// More records than SDL's event queue could ever hold, from several threads: one wake-up
// stands for all of them, and every record is there once, in each thread's order.
TEST_F(EventGeneratorTest, AFloodPostsOneWakeUp) {
    constexpr int kThreads = 4, kEach = 20'000;  // SDL's queue holds 65,535 events
    generator.SetWindowID(7);
    std::vector<std::thread> pushers;
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) generator.Acts().Push(numbered(t * kEach + i));
        });
    for (std::thread& pusher : pushers) pusher.join();

    SDL_Event peeked;
    ASSERT_EQ(SDL_PeepEvents(&peeked, 1, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    EXPECT_EQ(peeked.user.windowID, 7u);
    EXPECT_EQ(drainWakeUps(), 1);

    std::vector<int> last(kThreads, -1);
    int taken = 0;
    while (std::optional<Event> act = generator.Acts().Take()) {
        int number = std::stoi(act->Tag);
        int& previous = last[static_cast<size_t>(number / kEach)];
        EXPECT_GT(number, previous);
        previous = number;
        ++taken;
    }
    EXPECT_EQ(taken, kThreads * kEach);
}

TEST_F(EventGeneratorTest, AWakeUpIsPostedAgainOnceTheLastOneWasTaken) {
    generator.Acts().Push(numbered(1));
    generator.Acts().Push(numbered(2));
    EXPECT_EQ(drainWakeUps(), 1);
    // Not yet handled: the records are still announced.
    generator.Acts().Push(numbered(3));
    EXPECT_EQ(drainWakeUps(), 0);
    generator.Acts().WakeReceived();
    generator.Acts().Push(numbered(4));
    EXPECT_EQ(drainWakeUps(), 1);
}

TEST_F(EventGeneratorTest, PauseWaitsOnceForTheNextEvent) {
    generator.Acts().Push(numbered(1));
    generator.Pause();
    std::optional<SDL_Event> woken = generator.NextEvent();
    ASSERT_TRUE(woken);
    EXPECT_TRUE(EventGenerator::IsWakeUp(*woken));
    // Back to polling: an empty queue answers at once instead of waiting.
    EXPECT_FALSE(generator.NextEvent());
}

}  // namespace
}  // namespace lumra
