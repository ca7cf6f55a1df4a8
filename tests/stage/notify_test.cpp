// The real stage under a service manager's eye: NOTIFY_SOCKET names a socket the test reads,
// and the stage says READY=1 once its first frame is shown, pings the watchdog while it paints
// and says STOPPING=1 when it quits.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/stage/notify_manager.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(NotifyTest, ReadyThenWatchdogPingsThenStopping) {
    Manager manager;
    StageFixture stage({}, {"NOTIFY_SOCKET=" + manager.Address, "WATCHDOG_USEC=1000000"});

    std::vector<std::string> messages;
    std::vector<Clock::time_point> pings;
    const Clock::time_point deadline = Clock::now() + Patient(std::chrono::seconds(30));
    while (pings.size() < 4 && Clock::now() < deadline) {
        std::optional<std::string> message = manager.Await(std::chrono::milliseconds(500));
        if (!message) continue;
        messages.push_back(*message);
        if (HoldsLine(*message, "WATCHDOG=1")) pings.push_back(Clock::now());
    }
    ASSERT_GE(pings.size(), 2u) << stage.Stage().Err();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(HoldsLine(messages.front(), "READY=1")) << messages.front();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return HoldsLine(m, "READY=1"); }),
              1);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return HoldsLine(m, "STATUS=Showing 2 objects");
    })) << "the splash";
    // Every half second while the stage is idle; the bound only catches pings that stopped.
    std::chrono::nanoseconds largest{0};
    for (size_t i = 1; i < pings.size(); ++i) largest = std::max(largest, pings[i] - pings[i - 1]);
    EXPECT_LT(largest, std::chrono::seconds(3));

    EXPECT_EQ(stage.Quit(), 0);
    std::vector<std::string> last = manager.Take();
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(HoldsLine(last.back(), "STOPPING=1")) << last.back();
    for (const std::string& message : messages)
        EXPECT_FALSE(HoldsLine(message, "STOPPING=1")) << "before the quit";
}

// A NOTIFY_SOCKET that names no socket is refused with one line; the stage goes on.
TEST(NotifyTest, AnAddressThatIsNoSocketIsRefused) {
    StageFixture stage({}, {"NOTIFY_SOCKET=notify"});
    EXPECT_EQ(stage.CountLines("Not telling the service manager: NOTIFY_SOCKET \"notify\" is "
                               "neither a path (from /) nor an abstract socket name (from @)"),
              1u);
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
