// The service manager's notify protocol against a real AF_UNIX datagram socket standing in for
// the manager: the addresses NOTIFY_SOCKET may name, the variables that are refused, and the
// watchdog's rule on a clock the test moves: pings while frames are presented, none once they
// stop.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "stage/notify.h"
#include "tests/stage/notify_manager.h"

namespace lumra {
namespace {

using test::Manager;

using namespace std::chrono_literals;

constexpr int64_t ms(int64_t milliseconds) {
    return milliseconds * 1'000'000;
}

Environment environmentOf(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

ServiceNotifier notifierFor(const Manager& manager,
                            std::optional<std::chrono::microseconds> watchdog) {
    Result<NotifySocket> socket = NotifySocket::Open(manager.Address);
    EXPECT_TRUE(socket) << socket.error().text;
    return ServiceNotifier(std::move(*socket), watchdog);
}

// How many of `messages` hold `line`.
size_t countWithLine(const std::vector<std::string>& messages, const std::string& line) {
    size_t count = 0;
    for (const std::string& message : messages)
        if (test::HoldsLine(message, line)) ++count;
    return count;
}

class NotifyAddressTest : public testing::TestWithParam<Manager::Kind> {};

TEST_P(NotifyAddressTest, ReadyStatusAndStoppingReachTheManager) {
    Manager manager(GetParam());
    ServiceNotifier notifier = notifierFor(manager, std::nullopt);
    notifier.Presented(ms(0), 2);
    notifier.Stopping();
    EXPECT_EQ(manager.Take(), (std::vector<std::string>{"READY=1\nSTATUS=Showing 2 objects\n",
                                                        "STOPPING=1\nSTATUS=Stopping\n"}));
}

INSTANTIATE_TEST_SUITE_P(Addresses, NotifyAddressTest,
                         testing::Values(Manager::Kind::Path, Manager::Kind::Abstract),
                         [](const auto& info) {
                             return info.param == Manager::Kind::Path ? "Path" : "Abstract";
                         });

TEST(NotifySocketTest, RefusesAddressesThatNameNoSocket) {
    const std::string tooLong = "/" + std::string(kMaxNotifySocketBytes, 'a');
    const struct {
        std::string address, error;
    } cases[] = {
        {"relative/notify",
         "NOTIFY_SOCKET \"relative/notify\" is neither a path (from /) nor an abstract socket "
         "name (from @)"},
        {"@",
         "NOTIFY_SOCKET \"@\" is neither a path (from /) nor an abstract socket name (from @)"},
        {"vsock:2:1234",
         "NOTIFY_SOCKET \"vsock:2:1234\" is neither a path (from /) nor an abstract socket name "
         "(from @)"},
        {tooLong, "NOTIFY_SOCKET has 108 bytes, and a socket address holds 107"},
    };
    for (const auto& c : cases) {
        Result<NotifySocket> socket = NotifySocket::Open(c.address);
        ASSERT_FALSE(socket) << c.address;
        EXPECT_EQ(socket.error().text, c.error);
    }
    // The longest address that fits is taken.
    EXPECT_TRUE(NotifySocket::Open("/" + std::string(kMaxNotifySocketBytes - 1, 'a')));
}

// A manager that has gone, or whose queue is full, costs a dropped datagram and one log line in
// all, and a send never waits.
TEST(NotifySocketTest, FailedSendsAreDroppedAndLoggedOnce) {
    std::vector<std::string> lines;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    Manager full;
    Result<NotifySocket> toFull = NotifySocket::Open(full.Address);
    ASSERT_TRUE(toFull);
    // Never read: the queue fills within a few hundred datagrams; a blocking send would hang.
    int sent = 0;
    for (int i = 0; i < 100'000 && toFull->Send("WATCHDOG=1\n"); ++i) ++sent;
    EXPECT_LT(sent, 100'000);
    EXPECT_FALSE(toFull->Send("WATCHDOG=1\n"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Telling the service manager failed: resource temporarily unavailable (this and "
              "later messages that fail are dropped)");

    Manager gone;
    Result<NotifySocket> toGone = NotifySocket::Open(gone.Address);
    ASSERT_TRUE(toGone);
    gone.Close();
    EXPECT_FALSE(toGone->Send("READY=1\n"));
    EXPECT_FALSE(toGone->Send("WATCHDOG=1\n"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "Telling the service manager failed: no such file or directory (this and later "
              "messages that fail are dropped)");
}

// Frames presented at 25 a second for 2 s ping every half interval (500 ms of 1 s), on the first
// present at or after it; then no presents, and no pings however long the loop asks for a frame.
TEST(WatchdogTest, PingsWhilePresentingAndNoneOnceItStops) {
    Manager manager;
    ServiceNotifier notifier = notifierFor(manager, 1s);
    std::vector<int64_t> pings;
    for (int64_t now = 0; now <= ms(2000); now += ms(40)) {
        notifier.Presented(now, 0);
        for (const std::string& message : manager.Take())
            if (test::HoldsLine(message, "WATCHDOG=1")) pings.push_back(now);
    }
    EXPECT_EQ(pings, (std::vector<int64_t>{ms(520), ms(1040), ms(1560)}));
    EXPECT_TRUE(notifier.FrameWanted(ms(2500)));
    // The frame loop is stuck: it asks for frames but none is presented.
    for (int64_t now = ms(2040); now <= ms(10'000); now += ms(40)) notifier.FrameWanted(now);
    EXPECT_EQ(manager.Take(), std::vector<std::string>{});
}

// An idle frame loop paints only when asked to: it comes round every 290 ms (its longest sleep
// and a frame) and then at 24 frames a second while a frame is wanted. The pings still come
// every half interval, at most one frame late, for a short watchdog and a long one.
TEST(WatchdogTest, IdleLoopPaintsToPingOnTime) {
    for (std::chrono::microseconds interval : {1'000'000us, 10'000'000us, 400'000us}) {
        Manager manager;
        ServiceNotifier notifier = notifierFor(manager, interval);
        const int64_t half = interval.count() * 1000 / 2;
        constexpr int64_t kFrame = ms(1000) / 24;
        std::vector<int64_t> pings;
        int64_t painted = 0;
        notifier.Presented(0, 1);
        manager.Take();
        for (int64_t now = 0; now < ms(30'000);) {
            if (!notifier.FrameWanted(now)) {
                now += ms(290);
                continue;
            }
            notifier.Presented(now, 1);
            ++painted;
            if (countWithLine(manager.Take(), "WATCHDOG=1")) pings.push_back(now);
            now += kFrame;
        }
        ASSERT_GE(pings.size(), size_t(ms(30'000) / (half + kFrame) - 1)) << interval.count();
        for (size_t i = 1; i < pings.size(); ++i) {
            EXPECT_GE(pings[i] - pings[i - 1], half) << interval.count();
            EXPECT_LE(pings[i] - pings[i - 1], half + kFrame) << interval.count();
        }
        // An idle stage paints a few frames per ping, not every frame.
        EXPECT_LE(painted, int64_t(pings.size()) * 10) << interval.count();
    }
}

// The status says how many objects are shown, at most once a second; a change that waits for
// its turn asks for a frame when its turn comes, so that an idle stage still sends it.
TEST(WatchdogTest, StatusFollowsTheObjectsAtMostOnceASecond) {
    Manager manager;
    ServiceNotifier notifier = notifierFor(manager, std::nullopt);
    EXPECT_FALSE(notifier.FrameWanted(0)) << "the first frame comes by itself";
    notifier.Presented(ms(0), 0);
    notifier.Presented(ms(100), 1);
    notifier.Presented(ms(200), 1);
    EXPECT_EQ(manager.Take(), std::vector<std::string>{"READY=1\nSTATUS=Showing 0 objects\n"});
    EXPECT_FALSE(notifier.FrameWanted(ms(900)));
    EXPECT_TRUE(notifier.FrameWanted(ms(1000)));
    notifier.Presented(ms(1000), 1);
    EXPECT_EQ(manager.Take(), std::vector<std::string>{"STATUS=Showing 1 object\n"});
    EXPECT_FALSE(notifier.FrameWanted(ms(5000))) << "nothing changed, nothing to send";
    notifier.Presented(ms(5000), 1);
    EXPECT_EQ(manager.Take(), std::vector<std::string>{});
}

struct EnvironmentCase {
    std::string name;
    std::map<std::string, std::string> variables = {};  // NOTIFY_SOCKET added when not listed
    bool notifies = true;
    bool watchdog = false;
    std::string logged = {};  // the one log line, if any
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) {
    *out << c.name;
}

class NotifyEnvironmentTest : public testing::TestWithParam<EnvironmentCase> {};

// Each case presents frames for 2 s: a watchdog pings in that time, no watchdog does not.
TEST_P(NotifyEnvironmentTest, ReadsTheVariablesOnce) {
    const EnvironmentCase& c = GetParam();
    Manager manager;
    std::map<std::string, std::string> variables = c.variables;
    variables.emplace("NOTIFY_SOCKET", manager.Address);
    std::vector<std::string> lines;
    std::unique_ptr<ServiceNotifier> notifier;
    {
        LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        notifier = ServiceNotifier::FromEnvironment(environmentOf(variables), 4242);
    }
    // Besides the refusal, a notifier that is on says so in one line.
    std::vector<std::string> refusals;
    for (const std::string& line : lines)
        if (line.rfind("Telling the service manager at ", 0) != 0) refusals.push_back(line);
    EXPECT_EQ(refusals,
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
    ASSERT_EQ(notifier != nullptr, c.notifies);
    if (!notifier) return;
    EXPECT_EQ(lines.size(), refusals.size() + 1);
    for (int64_t now = 0; now <= ms(2000); now += ms(40)) notifier->Presented(now, 0);
    std::vector<std::string> messages = manager.Take();
    EXPECT_EQ(countWithLine(messages, "READY=1"), 1u);
    EXPECT_EQ(countWithLine(messages, "WATCHDOG=1") > 0, c.watchdog);
}

const EnvironmentCase environmentCases[] = {
    {.name = "no_watchdog"},
    {.name = "watchdog", .variables = {{"WATCHDOG_USEC", "1000000"}}, .watchdog = true},
    {.name = "watchdog_of_this_process",
     .variables = {{"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "4242"}},
     .watchdog = true},
    {.name = "watchdog_of_another_process",
     .variables = {{"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "1"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_PID names process 1, not "
               "this one (4242)"},
    {.name = "watchdog_pid_not_a_number",
     .variables = {{"WATCHDOG_USEC", "1000000"}, {"WATCHDOG_PID", "42x"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_PID \"42x\" is not a process "
               "number"},
    {.name = "zero_interval",
     .variables = {{"WATCHDOG_USEC", "0"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_USEC \"0\" is not a number "
               "of microseconds from 1 to 86400000000"},
    {.name = "interval_over_a_day",
     .variables = {{"WATCHDOG_USEC", "86400000001"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_USEC \"86400000001\" is not "
               "a number of microseconds from 1 to 86400000000"},
    {.name = "interval_past_64_bits",
     .variables = {{"WATCHDOG_USEC", "99999999999999999999999"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_USEC "
               "\"99999999999999999999999\" is not a number of microseconds from 1 to "
               "86400000000"},
    {.name = "signed_interval",
     .variables = {{"WATCHDOG_USEC", "+1000000"}},
     .logged = "Not pinging the service manager's watchdog: WATCHDOG_USEC \"+1000000\" is not a "
               "number of microseconds from 1 to 86400000000"},
    {.name = "no_socket",
     .variables = {{"NOTIFY_SOCKET", ""}, {"WATCHDOG_USEC", "1000000"}},
     .notifies = false},
    {.name = "socket_not_an_address",
     .variables = {{"NOTIFY_SOCKET", "notify"}},
     .notifies = false,
     .logged = "Not telling the service manager: NOTIFY_SOCKET \"notify\" is neither a path (from "
               "/) nor an abstract socket name (from @)"},
};

INSTANTIATE_TEST_SUITE_P(Variables, NotifyEnvironmentTest, testing::ValuesIn(environmentCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra
