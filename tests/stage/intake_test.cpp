// The stage's intake seen from outside: many clients at once, broken and idle connections, the
// listening address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "event/stream.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// A record that shows nothing and names itself: it is logged as "<code name> <path>" when it
// arrives and, when carried out, as "GetImage: <error>: <path>".
Event marker(const std::string& name, int32_t code = kCodeNone) {
    Event event;
    event.Code = code;
    event.ImageURI = "/nonexistent/" + name;
    return event;
}

bool endsWith(const std::string& line, const std::string& end) {
    return line.size() >= end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
}

TEST(IntakeTest, HundredClientsAtOnceAreEachCarriedOutOnce) {
    StageFixture stage;
    constexpr int kClients = 100;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&stage, i] { stage.Send(marker("client-" + std::to_string(i))); });
    for (std::thread& client : clients) client.join();

    ASSERT_TRUE(stage.WaitForCount("GetImage: ", 2 + kClients));  // the splash has two
    std::map<std::string, int> received, carriedOut;
    for (const std::string& line : stage.Stage().ErrLines()) {
        size_t at = line.rfind("/nonexistent/client-");
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + 13);
        if (line.starts_with("none "))
            ++received[name];
        else if (line.starts_with("GetImage: "))
            ++carriedOut[name];
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    for (int i = 0; i < kClients; ++i) {
        std::string name = "client-" + std::to_string(i);
        EXPECT_EQ(received[name], 1) << name;
        EXPECT_EQ(carriedOut[name], 1) << name;
    }
    EXPECT_EQ(received.size(), size_t{kClients});
    EXPECT_EQ(stage.Quit(), 0);
}

// A script runs the client once per cue: each connection is closed before the next one opens,
// and the cues must be carried out in that order, even while other connections sit idle.
TEST(IntakeTest, ConnectionsOneAfterAnotherKeepTheirOrder) {
    StageFixture stage;
    int idle = Connect(stage.Bind());
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) stage.Send(marker("order-" + std::to_string(i)));
    ASSERT_TRUE(stage.WaitForCount("GetImage: ", 2 + kRecords)) << stage.Stage().Err();
    close(idle);

    std::vector<std::string> received, carriedOut;
    for (const std::string& line : stage.Stage().ErrLines()) {
        size_t at = line.find("/nonexistent/order-");
        if (at == std::string::npos) continue;
        (line.starts_with("GetImage: ") ? carriedOut : received)
            .push_back(line.substr(at, line.find(':', at) - at));
    }
    std::vector<std::string> sent;
    for (int i = 0; i < kRecords; ++i) sent.push_back("/nonexistent/order-" + std::to_string(i));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(carriedOut, sent);
}

TEST(IntakeTest, BrokenAndIdleConnectionsChangeNothing) {
    StageFixture stage;
    // An idle client keeps its connection open for the whole test.
    int idle = Connect(stage.Bind());
    // Garbage, a stream cut short, and a connection closed without a byte.
    const std::string garbage = "hello, stage";
    stage.SendBytes(std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()));
    std::vector<uint8_t> whole = EncodeEvent(marker("cut")).value();
    stage.SendBytes(std::span(whole).first(whole.size() - 3));
    close(Connect(stage.Bind()));
    // Two records on one connection: only the first counts.
    std::vector<uint8_t> two = EncodeEvent(marker("first")).value();
    std::vector<uint8_t> second = EncodeEvent(marker("second")).value();
    two.insert(two.end(), second.begin(), second.end());
    stage.SendBytes(two);
    ASSERT_TRUE(stage.WaitForCount("/nonexistent/first", 2));

    // A code without a name is logged with an empty name and carried out like media.
    stage.Send(marker("after", 99));
    ASSERT_TRUE(stage.WaitForCount("/nonexistent/after", 2));

    // Only the two good records left a trace; the splash may still be logging its own lines.
    std::vector<std::string> added;
    for (const std::string& line : stage.Stage().ErrLines())
        if (line.find("/nonexistent/") != std::string::npos) added.push_back(line);
    ASSERT_EQ(added.size(), 4u) << testing::PrintToString(added);
    EXPECT_EQ(added[0], "none /nonexistent/first");
    EXPECT_TRUE(added[1].starts_with("GetImage: ") && endsWith(added[1], "/nonexistent/first"));
    EXPECT_EQ(added[2], " /nonexistent/after");
    EXPECT_TRUE(added[3].starts_with("GetImage: ") && endsWith(added[3], "/nonexistent/after"));

    EXPECT_EQ(stage.Quit(), 0);
    close(idle);
}

TEST(IntakeTest, BusyAddressFailsBeforeAnyWindow) {
    int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    std::string bindText = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    RunResult result = test::Run({LumraPath(), "--start", "--bind", bindText});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("in use"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Listening"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("GetImage"), std::string::npos) << "no window, no splash";
    close(taken);
}

}  // namespace
}  // namespace lumra::test
