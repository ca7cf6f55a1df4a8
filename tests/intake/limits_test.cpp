// Each of the intake's limits, seen where it bites: the refusal line and its reason, which
// connection goes, how long a record may be held back, and the act queue's room for a waiting
// intake. Every test here fails when its limit is lifted (tools/mutants checks that).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "event/net.h"
#include "event/stream.h"
#include "intake/act_queue.h"
#include "intake/intake.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

Event tagged(std::string tag, size_t textBytes = 0) {
    Event event;
    event.Code = kCodeNone;
    event.Tag = std::move(tag);
    event.Text.assign(textBytes, 't');
    return event;
}

Result<Event> parseWords(std::span<const std::string> words) {
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return tagged(joined);
}

// The "127.0.0.1:<port>" a refusal line names for the far end of our `connection`.
std::string localName(int connection) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(connection, reinterpret_cast<sockaddr*>(&address), &size);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Whether the intake has closed `connection` (end of stream or reset) within `timeout`.
bool closedWithin(int connection, std::chrono::milliseconds timeout) {
    pollfd ready{connection, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    uint8_t byte;
    return recv(connection, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Whether `connection` is still open with nothing to read, at this moment.
bool stillOpen(int connection) {
    pollfd ready{connection, POLLIN | POLLRDHUP, 0};
    return poll(&ready, 1, 0) == 0;
}

// The intake with its own listeners, started with the soft limit of open files the test asks
// for (the intake reads it once, when it starts) and the test's own limit restored afterwards,
// so that only the intake's count of connections is narrowed, not the descriptors.
class LimitsTest : public testing::Test {
protected:
    void Start(rlim_t softFiles = 0) {
        Result<UniqueFd> listener = Listen("127.0.0.1:0");
        ASSERT_TRUE(listener) << listener.error().text;
        port = *LocalPort(listener->Get());
        Result<UniqueFd> lines = Listen("127.0.0.1:0");
        ASSERT_TRUE(lines) << lines.error().text;
        linesPort = *LocalPort(lines->Get());
        UniqueFd osc(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        oscAddress.sin_family = AF_INET;
        oscAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof oscAddress;
        ASSERT_EQ(bind(osc.Get(), reinterpret_cast<sockaddr*>(&oscAddress), sizeof oscAddress), 0);
        ASSERT_EQ(getsockname(osc.Get(), reinterpret_cast<sockaddr*>(&oscAddress), &size), 0);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (softFiles != 0) {
            rlimit narrowed = saved;
            narrowed.rlim_cur = softFiles;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &narrowed), 0);
        }
        Result<std::unique_ptr<Intake>> started =
            Intake::Start(std::move(*listener), queue, {std::move(osc), std::move(*lines), parseWords});
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
        ASSERT_TRUE(started) << started.error().text;
        intake = std::move(*started);
    }

    // Raises this process's soft limit of open files to `files`; false when the hard limit is
    // lower.
    static bool AllowFiles(rlim_t files) {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < files) return false;
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, files);
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

    void TearDown() override {
        queue.Close();
        intake.reset();
    }

    UniqueFd Connect(int to = 0) {
        Result<UniqueFd> connection = Dial("127.0.0.1:" + std::to_string(to ? to : port));
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    }
    static void Write(const UniqueFd& connection, std::span<const uint8_t> bytes) {
        // The intake may close the connection while we write: what it logs is what counts.
        [[maybe_unused]] Result<void> written = FdSink(connection.Get()).Write(bytes);
    }
    static void WriteText(const UniqueFd& connection, std::string_view text) {
        Write(connection, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    // A round trip through the intake that opens no connection: an OSC message with the one
    // word `word`, taken from the queue. Connections made before it have been accepted by then.
    void Sync(const std::string& word) {
        std::vector<uint8_t> packet;
        auto text = [&](std::string_view value) {
            packet.insert(packet.end(), value.begin(), value.end());
            packet.resize(packet.size() + 4 - value.size() % 4, 0);
        };
        text("/lumra");
        text(",s");
        text(word);
        UniqueFd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(sendto(sender.Get(), packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&oscAddress), sizeof oscAddress),
                  static_cast<ssize_t>(packet.size()));
        ASSERT_EQ(Take(5s), word);
    }

    // The next record the intake queues, if one comes within `timeout`.
    std::optional<std::string> Take(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (std::optional<Event> event = queue.Take()) return event->Tag;
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    // The log lines so far that contain `text`.
    std::vector<std::string> Logged(std::string_view text) {
        std::lock_guard lock(logMutex);
        std::vector<std::string> found;
        for (const std::string& line : logged)
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }
    // Waits until a line containing `text` has been logged; the first such line, or "".
    std::string WaitForLine(std::string_view text, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        do {
            std::vector<std::string> found = Logged(text);
            if (!found.empty()) return found.front();
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < deadline);
        return "";
    }

    std::mutex logMutex;
    std::vector<std::string> logged;
    LogCapture capture{[this](std::string_view line) {
        std::lock_guard lock(logMutex);
        logged.emplace_back(line);
    }};
    ActQueue queue{[] { return true; }};
    int port = 0;
    int linesPort = 0;
    sockaddr_in oscAddress{};
    std::unique_ptr<Intake> intake;
};

// Peers that each send most of a large record and wait: once their unfinished records hold
// 64 MiB together, the next byte is refused, with the total in the reason.
TEST_F(LimitsTest, UnfinishedRecordsTogetherHoldAtMost64MiB) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(AllowFiles(512));
    const Bytes stream = EncodeEvent(tagged("large", 1'000'000)).value();
    constexpr size_t kEach = 900'000;
    // The figures are the promise's, written out: a test that read the constant would follow it.
    constexpr size_t kPeers = 78;  // 70.2 MB in all, over 64 MiB (67.1 MB)
    std::vector<UniqueFd> peers;
    for (size_t i = 0; i < kPeers; ++i) {
        peers.push_back(Connect());
        Write(peers.back(), std::span(stream).first(kEach));
    }
    std::string line = WaitForLine("unfinished records together", 10s);
    EXPECT_EQ(line.substr(line.find(": ", 20)),
              ": unfinished records together hold 67108864 bytes, the most allowed")
        << line;
    EXPECT_TRUE(line.starts_with("Refusing a record from 127.0.0.1:")) << line;
    // The peers that came first are still served: what they hold fits.
    EXPECT_TRUE(stillOpen(peers.front().Get()));
}

// With no room for another connection, the oldest unfinished one goes, not the newest; the
// room is what the descriptor limit leaves after 64 descriptors kept for the frame loop.
TEST_F(LimitsTest, TheOldestConnectionMakesRoomAndSixtyFourDescriptorsStayFree) {
    constexpr rlim_t kFiles = 200;
    constexpr size_t kRoom = kFiles - 64;
    ASSERT_NO_FATAL_FAILURE(Start(kFiles));
    ASSERT_TRUE(AllowFiles(1024));
    std::vector<UniqueFd> peers;
    const Bytes stream = EncodeEvent(tagged("unfinished")).value();
    for (size_t i = 0; i < kRoom; ++i) {
        peers.push_back(Connect());
        // Half of them have started a record, half are idle: both are unfinished.
        if (i % 2 == 0) Write(peers.back(), std::span(stream).first(10));
    }
    ASSERT_NO_FATAL_FAILURE(Sync("full"));
    // One more: the oldest goes (AFullRoomClosesNobody looks at the moment before).
    peers.push_back(Connect());
    std::string line = WaitForLine("to make room", 4s);  // before any 5 s stall sweep
    EXPECT_EQ(line, "Refusing a record from " + localName(peers.front().Get()) +
                        ": closing the oldest unfinished connection to make room");
    EXPECT_TRUE(closedWithin(peers.front().Get(), 1s));
    EXPECT_TRUE(stillOpen(peers[2].Get()));
    EXPECT_TRUE(stillOpen(peers.back().Get()));
}

// Without a lower descriptor limit the intake keeps at most 1,024 connections.
TEST_F(LimitsTest, AtMost1024ConnectionsAtOnce) {
    if (!AllowFiles(4096)) GTEST_SKIP() << "the hard limit of open files is below 4096";
    ASSERT_NO_FATAL_FAILURE(Start(4096));
    std::vector<UniqueFd> peers;
    for (size_t i = 0; i < 1024; ++i) peers.push_back(Connect());
    ASSERT_NO_FATAL_FAILURE(Sync("full"));
    Write(Connect(), EncodeEvent(tagged("one more")).value());  // the 1,025th: the oldest goes
    std::string line = WaitForLine("to make room", 4s);
    EXPECT_EQ(line, "Refusing a record from " + localName(peers.front().Get()) +
                        ": closing the oldest unfinished connection to make room");
    EXPECT_EQ(Take(5s), "one more");
    EXPECT_TRUE(stillOpen(peers[2].Get()));
}

// Text connections count against the same room; with no binary connection left to close, the
// oldest text connection goes.
TEST_F(LimitsTest, TextConnectionsCountAgainstTheRoom) {
    constexpr rlim_t kFiles = 160;
    constexpr size_t kRoom = kFiles - 64;
    ASSERT_NO_FATAL_FAILURE(Start(kFiles));
    ASSERT_TRUE(AllowFiles(1024));
    std::vector<UniqueFd> texts;
    for (size_t i = 0; i < kRoom; ++i) texts.push_back(Connect(linesPort));
    ASSERT_NO_FATAL_FAILURE(Sync("full"));
    texts.push_back(Connect(linesPort));
    std::string line = WaitForLine("to make room", 4s);
    EXPECT_EQ(line, "Refusing text from " + localName(texts.front().Get()) +
                        ": closing the oldest text connection to make room");
    EXPECT_TRUE(stillOpen(texts[2].Get()));
    EXPECT_TRUE(stillOpen(texts.back().Get()));
}

// As many connections as the room holds stay open together, binary and text alike: nobody is
// closed until one more comes.
TEST_F(LimitsTest, AFullRoomClosesNobody) {
    constexpr rlim_t kFiles = 160;
    constexpr size_t kRoom = kFiles - 64;
    ASSERT_NO_FATAL_FAILURE(Start(kFiles));
    ASSERT_TRUE(AllowFiles(1024));
    std::vector<UniqueFd> peers;
    for (size_t i = 0; i < kRoom; ++i) peers.push_back(Connect(i % 2 ? linesPort : port));
    ASSERT_NO_FATAL_FAILURE(Sync("full"));
    std::vector<std::string> closed = Logged("to make room");
    EXPECT_TRUE(closed.empty()) << closed.size() << " closed, the first: " << closed.front();
    for (const UniqueFd& peer : peers) EXPECT_TRUE(stillOpen(peer.Get()));
    // And a cue that comes now is taken: the oldest unfinished connection makes room for it.
    Write(Connect(), EncodeEvent(tagged("one more")).value());
    EXPECT_EQ(Take(5s), "one more");
}

// A whole record waits at most a moment for a connection accepted before it that is still
// sending: far less than the 5 s after which that peer would be closed as stalled.
TEST_F(LimitsTest, AWholeRecordIsHeldBackOnlyAMoment) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes stream = EncodeEvent(tagged("earlier")).value();
    UniqueFd earlier = Connect();
    Write(earlier, std::span(stream).first(stream.size() / 2));
    Write(Connect(), EncodeEvent(tagged("later")).value());
    // The hold is 5 ms; two seconds leave room for a loaded machine and not for a hold of 4 s.
    EXPECT_EQ(Take(2s), "later");
    Write(earlier, std::span(stream).subspan(stream.size() / 2));
    EXPECT_EQ(Take(5s), "earlier");
}

// A text connection that stops in the middle of a line is closed after 5 s; one that rests
// between lines stays.
TEST_F(LimitsTest, ATextLineStoppedHalfWayIsClosedAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(Start());
    UniqueFd resting = Connect(linesPort);
    WriteText(resting, "-t one\n");
    UniqueFd halfWay = Connect(linesPort);
    WriteText(halfWay, "-t half");
    auto start = Clock::now();
    std::string line = WaitForLine("Refusing text from", 10s);
    auto waited = Clock::now() - start;
    EXPECT_EQ(line, "Refusing text from " + localName(halfWay.Get()) + ": nothing arrived for 5 s");
    EXPECT_GE(waited, 4s);  // the sweep looks every half second
    EXPECT_TRUE(closedWithin(halfWay.Get(), 1s));
    char answer[3];
    ASSERT_EQ(recv(resting.Get(), answer, 3, MSG_WAITALL), 3);
    EXPECT_TRUE(stillOpen(resting.Get()));
}

// A text line may hold 64 KiB: one of 65,536 bytes is a cue, one byte more closes the connection
// unanswered, with the reason in the log.
TEST_F(LimitsTest, ATextLineHoldsAtMost64KiB) {
    ASSERT_NO_FATAL_FAILURE(Start());
    UniqueFd connection = Connect(linesPort);
    std::string fits = "-t " + std::string(65'536 - 3, 'x');
    WriteText(connection, fits + "\n");
    char answer[3];
    ASSERT_EQ(recv(connection.Get(), answer, 3, MSG_WAITALL), 3);
    EXPECT_EQ(std::string(answer, 3), "OK\n");
    EXPECT_EQ(Take(5s), fits);
    WriteText(connection, fits + "x\n");
    EXPECT_TRUE(closedWithin(connection.Get(), 5s));
    EXPECT_EQ(WaitForLine("Refusing text", 1s),
              "Refusing text from " + localName(connection.Get()) +
                  ": a line longer than 65536 bytes");
}

// A binary record that stops is closed after 5 s without progress; one that trickles a byte a
// second is closed 30 s after its first byte. The two run side by side (about 31 s).
TEST_F(LimitsTest, StalledAndTricklingRecordsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const Bytes stream = EncodeEvent(tagged("trickle")).value();
    ASSERT_GT(stream.size(), 40u);
    UniqueFd stalled = Connect();
    Write(stalled, std::span(stream).first(5));
    UniqueFd trickler = Connect();
    auto start = Clock::now();
    std::string stalledLine, trickleLine;
    for (size_t sent = 0; sent < 40 && trickleLine.empty(); ++sent) {
        Write(trickler, std::span(stream).subspan(sent, 1));
        std::this_thread::sleep_for(1s);  // the trickle's pace, not a wait for anything
        if (stalledLine.empty()) {
            std::vector<std::string> found = Logged(localName(stalled.Get()));
            if (!found.empty()) stalledLine = found.front();
        }
        std::vector<std::string> found = Logged(localName(trickler.Get()));
        if (!found.empty()) trickleLine = found.front();
    }
    auto waited = Clock::now() - start;
    EXPECT_EQ(stalledLine,
              "Refusing a record from " + localName(stalled.Get()) + ": nothing arrived for 5 s");
    EXPECT_EQ(trickleLine,
              "Refusing a record from " + localName(trickler.Get()) + ": not whole after 30 s");
    EXPECT_GE(waited, 29s);
}

// The act queue holds 10,000 records, or 64 MiB of them, before the intake has to wait.
TEST(ActQueueRoomTest, FullAtTenThousandRecordsOr64MiB) {
    ActQueue queue([] { return true; });
    for (int i = 0; i < 9'999; ++i) queue.Push(tagged("x"));
    EXPECT_TRUE(queue.WaitForRoom(0ms));
    queue.Push(tagged("x"));
    EXPECT_FALSE(queue.WaitForRoom(0ms));

    ActQueue large([] { return true; });
    Event quarter = tagged("large", 16 << 20);
    for (int i = 0; i < 3; ++i) large.Push(quarter);
    EXPECT_TRUE(large.WaitForRoom(0ms));
    large.Push(quarter);
    EXPECT_FALSE(large.WaitForRoom(0ms));
}

// The act queue: an intake that is really waiting for room is woken when the frame loop takes
// a record, not left to its time-out.
TEST(ActQueueRoomTest, AWaitingIntakeIsWokenWhenRoomFrees) {
    ActQueue queue([] { return true; });
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i) queue.Push(tagged("x"));
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> room{false};
    std::atomic<int64_t> waitedMs{-1};
    std::thread intake([&] {
        waiter = gettid();
        auto start = Clock::now();
        room = queue.WaitForRoom(60s);
        waitedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    });
    // Sleeping in the kernel ('S' in its stat) means it waits on the condition.
    auto sleeping = [&] {
        if (waiter == 0) return false;
        std::ifstream stat("/proc/self/task/" + std::to_string(waiter.load()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        size_t paren = text.rfind(')');
        return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'S';
    };
    // Seen sleeping in many looks in a row: not a passing lock or page fault. Awaited, never
    // timed: a busy machine only makes the looks come later.
    constexpr int kLooksInARow = 50;
    int inARow = 0;
    auto deadline = Clock::now() + 60s;
    while (inARow < kLooksInARow && Clock::now() < deadline) {
        inARow = sleeping() ? inARow + 1 : 0;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(inARow, kLooksInARow) << "the intake never waited on the condition";
    queue.Take();
    intake.join();
    EXPECT_TRUE(room);
    EXPECT_LT(waitedMs, 20'000) << "woken only by its time-out";
}

}  // namespace
}  // namespace lumra
