// The act queue and its wake-up events, with SDL's event queue but no window.

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "stage/intake.h"

namespace lumra {
namespace {

class EventGeneratorTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }

    EventGenerator generator;
};

// Many threads post at once; whatever the interleaving, the Event that Act hands out for a
// wake-up event is the one it was posted for.
TEST_F(EventGeneratorTest, EveryWakeUpFindsItsOwnEvent) {
    SetStageWindowID(7);
    constexpr int kThreads = 8, kEach = 4000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                Event event;
                event.Code = t * kEach + i;  // every Event has a code of its own
                event.Tag = std::to_string(event.Code);
                ASSERT_TRUE(QueueAndPost(generator, std::move(event)));
            }
        });
    std::vector<int> seen(kThreads * kEach, 0);
    int handled = 0;
    while (handled < kThreads * kEach) {
        std::optional<SDL_Event> wakeUp = generator.NextEvent();
        if (!wakeUp) {
            std::this_thread::yield();
            continue;
        }
        EXPECT_EQ(wakeUp->type, uint32_t{SDL_USEREVENT});
        EXPECT_EQ(wakeUp->user.windowID, 7u);
        EXPECT_EQ(wakeUp->user.data1, nullptr);
        std::optional<Event> act = generator.Act();
        // Stop at the first mismatch, but still join the posters below.
        if (!act || act->Code != wakeUp->user.code) {
            ADD_FAILURE() << "wake-up event " << wakeUp->user.code << " got the Event "
                          << (act ? std::to_string(act->Code) : "none");
            break;
        }
        EXPECT_EQ(act->Tag, std::to_string(act->Code));
        ++seen[static_cast<size_t>(act->Code)];
        ++handled;
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kThreads * kEach);
    EXPECT_FALSE(generator.Act());
    EXPECT_FALSE(generator.NextEvent());
}

TEST_F(EventGeneratorTest, PauseWaitsOnceForTheNextEvent) {
    Event event;
    event.Code = kCodeRedraw;
    ASSERT_TRUE(QueueAndPost(generator, event));
    generator.Pause();
    std::optional<SDL_Event> woken = generator.NextEvent();
    ASSERT_TRUE(woken);
    EXPECT_EQ(woken->user.code, kCodeRedraw);
    // Back to polling: an empty queue answers at once instead of waiting.
    EXPECT_FALSE(generator.NextEvent());
    EXPECT_EQ(generator.Act(), event);
}

TEST_F(EventGeneratorTest, ClosedGeneratorDropsRecords) {
    generator.Close();
    Event event;
    event.Code = kCodeNone;
    EXPECT_TRUE(QueueAndPost(generator, event));
    EXPECT_FALSE(generator.NextEvent());
    EXPECT_FALSE(generator.Act());
}

}  // namespace
}  // namespace lumra
