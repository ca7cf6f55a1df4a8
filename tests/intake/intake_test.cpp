// The intake thread over loopback connections: arrival order, peers that stop half-way or send
// too much, a full act queue.

#include "intake/intake.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "event/net.h"
#include "event/stream.h"
#include "intake/act_queue.h"
#include "intake/cue_workers.h"
#include "intake/datagram_source.h"
#include "tests/support/cue_record.h"
#include "tests/support/osc_bytes.h"

namespace lumra {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Stands in for the command line's words-to-record step: the record's tag is the words joined by
// blanks; a first word "bad" is refused.
Result<Event> parseWords(std::span<const std::string> words) {
    if (!words.empty() && words[0] == "bad") return Failure("Unknown command \"bad\"");
    std::string joined;
    for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
    return test::TaggedRecord(joined);
}

class IntakeTest : public testing::Test {
protected:
    void SetUp() override { Begin({}, parseWords); }

    // Starts the intake on fresh loopback sockets (stopping the one before). A parse is given up
    // after `hungAfter`: by default, tests that hold parses on purpose never see it.
    void Begin(AllowList allow, CueParser parse, std::chrono::milliseconds hungAfter = 1h) {
        intake.reset();
        Result<UniqueFd> listener = Listen("127.0.0.1:0");
        ASSERT_TRUE(listener) << listener.error().text;
        port = *LocalPort(listener->Get());
        Result<UniqueFd> lines = Listen("127.0.0.1:0");
        ASSERT_TRUE(lines) << lines.error().text;
        linesPort = *LocalPort(lines->Get());
        UniqueFd osc(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(osc.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(osc.Get(), reinterpret_cast<sockaddr*>(&oscAddress), &size), 0);
        Result<std::unique_ptr<Intake>> started = Intake::Start(std::move(*listener), queue,
                                                                {.Osc = std::move(osc),
                                                                 .Lines = std::move(*lines),
                                                                 .Parse = parse,
                                                                 .ParseHungAfter = hungAfter},
                                                                std::move(allow));
        ASSERT_TRUE(started) << started.error().text;
        intake = std::move(*started);
    }

    UniqueFd ConnectLines() {
        Result<UniqueFd> connection = Dial("127.0.0.1:" + std::to_string(linesPort));
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    }
    // A socket bound to `host` (a loopback alias standing for another machine), connected to
    // `port`, or unconnected for datagrams.
    static UniqueFd From(const char* host, int type, int port = 0) {
        UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, host, &address.sin_addr);
        EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (port != 0) {
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(port));
            EXPECT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        return fd;
    }
    void WriteText(const UniqueFd& connection, const std::string& text) {
        Write(connection, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    size_t Logged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    // Reads answer lines until `count` have come or the stage closes the connection.
    static std::string ReadAnswers(const UniqueFd& connection, size_t count) {
        timeval wait{10, 0};
        setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string answers;
        char c;
        while (std::count(answers.begin(), answers.end(), '\n') < static_cast<ptrdiff_t>(count) &&
               recv(connection.Get(), &c, 1, 0) == 1)
            answers += c;
        return answers;
    }
    void SendDatagram(const std::vector<uint8_t>& packet, const char* from = "127.0.0.1") {
        UniqueFd sender = From(from, SOCK_DGRAM);
        ASSERT_EQ(sendto(sender.Get(), packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&oscAddress), sizeof oscAddress),
                  static_cast<ssize_t>(packet.size()));
    }
    void TearDown() override {
        queue.Close();
        intake.reset();
    }

    UniqueFd Connect() {
        Result<UniqueFd> connection = Dial("127.0.0.1:" + std::to_string(port));
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    }
    void Write(const UniqueFd& connection, std::span<const uint8_t> bytes) {
        FdSink sink(connection.Get());
        Result<void> written = sink.Write(bytes);
        EXPECT_TRUE(written) << written.error().text;
    }
    void Send(const Event& event) { Write(Connect(), EncodeEvent(event).value()); }

    // The tags of the next `count` records the intake queues, waiting up to 10 s for them.
    std::vector<std::string> Take(size_t count) {
        std::vector<std::string> tags;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tags.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (std::optional<Event> event = queue.Take())
                tags.push_back(event->Tag);
            else
                std::this_thread::yield();
        }
        return tags;
    }

    // Whether the intake closed `connection` within 10 s: the end of the stream, or a reset
    // when it left bytes unread.
    static bool ClosedByIntake(const UniqueFd& connection) {
        timeval wait{10, 0};
        setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        uint8_t byte;
        ssize_t got = recv(connection.Get(), &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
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

// A script's cues, each sent on its own connection after the one before was closed, are queued
// in the order they were sent, each logged once before it is queued.
TEST_F(IntakeTest, CuesSentOneAfterAnotherKeepTheirOrder) {
    constexpr int kCues = 300;
    std::vector<std::string> sent;
    for (int i = 0; i < kCues; ++i) {
        sent.push_back(std::to_string(i));
        Send(test::TaggedRecord(sent.back()));
    }
    EXPECT_EQ(Take(kCues), sent);
    std::lock_guard lock(logMutex);
    EXPECT_EQ(logged.size(), size_t{kCues});
}

// Peers accepted earlier that send nothing, or stop in the middle of a record, do not keep the
// next cue from being queued.
TEST_F(IntakeTest, IdleAndStalledPeersHoldNobodyBack) {
    Bytes stream = EncodeEvent(test::TaggedRecord("stalled")).value();
    UniqueFd idle = Connect();
    UniqueFd stalled = Connect();
    Write(stalled, std::span(stream).first(stream.size() - 2));
    Send(test::TaggedRecord("next"));
    EXPECT_EQ(Take(1), std::vector<std::string>{"next"});
    // The stalled one still counts once it is whole.
    Write(stalled, std::span(stream).last(2));
    EXPECT_EQ(Take(1), std::vector<std::string>{"stalled"});
}

// Streams that end early or are malformed are dropped without a word; only the first record of
// a connection counts.
TEST_F(IntakeTest, BrokenStreamsAreSilentAndOnlyTheFirstRecordCounts) {
    Bytes stream = EncodeEvent(test::TaggedRecord("whole")).value();
    for (size_t cut = 0; cut < stream.size(); ++cut) Write(Connect(), std::span(stream).first(cut));
    Write(Connect(), Bytes{0xF7, 1, 2, 3});
    Bytes two = EncodeEvent(test::TaggedRecord("first")).value();
    Bytes second = EncodeEvent(test::TaggedRecord("second")).value();
    two.insert(two.end(), second.begin(), second.end());
    Write(Connect(), two);
    Send(test::TaggedRecord("last"));
    EXPECT_EQ(Take(2), (std::vector<std::string>{"first", "last"}));
    std::lock_guard lock(logMutex);
    EXPECT_EQ(logged.size(), 2u);
}

// A record declared larger than a record may be is refused as soon as its length arrives, with
// one log line that says why, and the connection is closed.
TEST_F(IntakeTest, AnOversizedRecordIsRefusedAtOnce) {
    UniqueFd connection = Connect();
    Write(connection, Bytes{0xFC, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02});  // 256 MiB announced
    EXPECT_TRUE(ClosedByIntake(connection));
    Send(test::TaggedRecord("after"));
    EXPECT_EQ(Take(1), std::vector<std::string>{"after"});
    std::lock_guard lock(logMutex);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].starts_with("Refusing a record from 127.0.0.1:")) << logged[0];
    EXPECT_TRUE(logged[0].ends_with(": it declares 268435461 bytes, and a record may take 1048576"))
        << logged[0];
}

// A text that fits its message but not the record's budget: refused once the budget is used,
// without holding more than the budget.
TEST_F(IntakeTest, ARecordLargerThanTheBudgetIsRefused) {
    Event large = test::TaggedRecord("large");
    large.Text.assign(Intake::kMaxRecordBytes, 'x');
    UniqueFd connection = Connect();
    Bytes stream = EncodeEvent(large).value();
    // The peer may be cut off before it has written everything.
    [[maybe_unused]] Result<void> written = FdSink(connection.Get()).Write(stream);
    EXPECT_TRUE(ClosedByIntake(connection));
    Send(test::TaggedRecord("after"));
    EXPECT_EQ(Take(1), std::vector<std::string>{"after"});
}

// When the frame loop falls behind and the queue is full, the intake stops reading; nothing is
// lost, and records come once there is room.
TEST_F(IntakeTest, AFullQueueHoldsRecordsBackWithoutLosingThem) {
    for (size_t i = 0; i < ActQueue::kMaxRecords; ++i) queue.Push(test::TaggedRecord("old"));
    for (int i = 0; i < 20; ++i) Send(test::TaggedRecord(std::to_string(i)));
    std::vector<std::string> expected(ActQueue::kMaxRecords, "old");
    for (int i = 0; i < 20; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(Take(expected.size()), expected);
}

// Each line is a cue, answered on its connection; CR, LF and CRLF all end a line, blank lines
// and comments are not answered, and a refused line says why.
TEST_F(IntakeTest, TextLinesAreAnsweredAndQueuedInOrder) {
    UniqueFd connection = ConnectLines();
    std::string lines = "-t 'a b'\r\nclear\n\n# nothing\r-t c\rbad word\n-t \"open\n";
    Write(connection, std::span(reinterpret_cast<const uint8_t*>(lines.data()), lines.size()));
    EXPECT_EQ(ReadAnswers(connection, 5),
              "OK\nOK\nOK\nERR Unknown command \"bad\"\nERR unterminated double quote\n");
    EXPECT_EQ(Take(3), (std::vector<std::string>{"-t a b", "clear", "-t c"}));
}

// A request a web page made a browser send is not taken for cues: closed at once, unanswered.
TEST_F(IntakeTest, HttpIsClosedUnanswered) {
    for (std::string request : {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                "POST /cue HTTP/1.1\r\n", "-t x\nHost: evil.example\n"}) {
        UniqueFd connection = ConnectLines();
        Write(connection,
              std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
        std::string answers = ReadAnswers(connection, 3);
        EXPECT_TRUE(answers == "" || answers == "OK\n") << request << ": " << answers;
        // Closed, not merely silent: an answer that never came reads as "" too.
        EXPECT_TRUE(ClosedByIntake(connection)) << request;
    }
    Send(test::TaggedRecord("after"));
    // Only the plain line before the Host header was a cue.
    EXPECT_EQ(Take(2), (std::vector<std::string>{"-t x", "after"}));
}

TEST_F(IntakeTest, AnOverlongLineIsRefused) {
    UniqueFd connection = ConnectLines();
    std::string line(Intake::kMaxLineBytes + 1, 'x');
    [[maybe_unused]] Result<void> written =
        FdSink(connection.Get())
            .Write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    EXPECT_TRUE(ClosedByIntake(connection));
    std::lock_guard lock(logMutex);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].ends_with(": a line longer than 65536 bytes")) << logged[0];
}

// OSC messages to /lumra are cues, a bundle's in order; other addresses and malformed packets
// are refused with a log line each.
TEST_F(IntakeTest, OscMessagesAreQueued) {
    SendDatagram(test::OscMessage("/lumra", {"-t", "Hello"}));
    SendDatagram(test::OscMessage("/other", {"clear"}));
    SendDatagram({1, 2, 3});
    SendDatagram(test::OscMessage("/lumra", {"bad"}));
    Bytes bundle = test::OscText("#bundle");
    bundle.resize(bundle.size() + 8, 0);
    for (const char* word : {"one", "two"}) {
        Bytes message = test::OscMessage("/lumra", {word});
        bundle.insert(bundle.end(), {0, 0, 0, static_cast<uint8_t>(message.size())});
        bundle.insert(bundle.end(), message.begin(), message.end());
    }
    SendDatagram(bundle);
    EXPECT_EQ(Take(3), (std::vector<std::string>{"-t Hello", "one", "two"}));
    std::lock_guard lock(logMutex);
    size_t refusals = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.starts_with("Refusing OSC from 127.0.0.1:");
    });
    EXPECT_EQ(refusals, 3u);
}

// Cues sent one after another through the three intakes keep their order: a binary record
// once its connection is closed, a text line once it is answered, a datagram once it is sent.
TEST_F(IntakeTest, TheThreeIntakesKeepTheOrderOfCuesSentOneAfterAnother) {
    UniqueFd lines = ConnectLines();
    std::vector<std::string> sent;
    for (int i = 0; i < 50; ++i) {
        sent.push_back("binary " + std::to_string(i));
        Send(test::TaggedRecord(sent.back()));
        sent.push_back("line " + std::to_string(i));
        std::string line = sent.back() + "\n";
        Write(lines, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        ASSERT_EQ(ReadAnswers(lines, 1), "OK\n");
        sent.push_back("osc " + std::to_string(i));
        SendDatagram(test::OscMessage("/lumra", {"osc", std::to_string(i)}));
    }
    EXPECT_EQ(Take(sent.size()), sent);
}

// One datagram gives at most kMaxCuesPerDatagram cues, bundles nested or not; the rest are
// refused with one line, and the next datagram is taken as usual.
TEST_F(IntakeTest, OneDatagramGivesABoundedNumberOfCues) {
    std::vector<Bytes> messages;
    std::vector<std::string> expected;
    for (size_t i = 0; i < Intake::kMaxCuesPerDatagram + 36; ++i) {
        messages.push_back(test::OscMessage("/lumra", {std::to_string(i)}));
        if (i < Intake::kMaxCuesPerDatagram) expected.push_back(std::to_string(i));
    }
    // Half of them inside a bundle inside the bundle.
    std::vector<Bytes> inner(messages.begin() + 50, messages.end());
    messages.resize(50);
    messages.push_back(test::OscBundle(inner));
    SendDatagram(test::OscBundle(messages));
    SendDatagram(test::OscMessage("/lumra", {"next"}));
    expected.push_back("next");
    EXPECT_EQ(Take(expected.size()), expected);
    EXPECT_EQ(Logged("Refusing OSC from 127.0.0.1:"), 1u);
    EXPECT_EQ(Logged(": 36 messages past the first 64 of one datagram"), 1u);
}

// Records held for their turn count against the act queue's budget: with the queue nearly full,
// a datagram's cues and a record behind a peer still sending are held back, not lost, and come
// in order once the frame loop takes records.
TEST_F(IntakeTest, HeldRecordsWaitForTheQueuesRoom) {
    for (size_t i = 0; i + 3 < ActQueue::kMaxRecords; ++i) queue.Push(test::TaggedRecord("old"));
    Bytes stream = EncodeEvent(test::TaggedRecord("slow")).value();
    UniqueFd slow = Connect();
    Write(slow, std::span(stream).first(3));
    std::vector<Bytes> messages;
    std::vector<std::string> expected(ActQueue::kMaxRecords - 3, "old");
    for (int i = 0; i < 20; ++i) {
        messages.push_back(test::OscMessage("/lumra", {std::to_string(i)}));
        expected.push_back(std::to_string(i));
    }
    SendDatagram(test::OscBundle(messages));
    SendDatagram(test::OscMessage("/lumra", {"after"}));
    expected.push_back("after");
    std::vector<std::string> taken = Take(expected.size());
    ASSERT_EQ(taken.size(), expected.size());
    // The ones after the old records, for a readable message.
    EXPECT_EQ(std::vector(taken.end() - 21, taken.end()),
              std::vector(expected.end() - 21, expected.end()));
    EXPECT_EQ(taken, expected);
    Write(slow, std::span(stream).subspan(3));
    EXPECT_EQ(Take(1), std::vector<std::string>{"slow"});
}

// Peers LUMRA_ALLOW does not name are closed or dropped unread on each intake, logged once per
// address; allowed peers are served as usual.
TEST_F(IntakeTest, OnlyAllowedPeersAreServed) {
    Begin(*AllowList::Parse("127.0.0.1, 10.0.0.0/8"), parseWords);
    for (int round = 0; round < 2; ++round) {
        UniqueFd binary = From("127.0.0.2", SOCK_STREAM, port);
        Write(binary, EncodeEvent(test::TaggedRecord("refused")).value());
        EXPECT_TRUE(ClosedByIntake(binary));
        UniqueFd text = From("127.0.0.3", SOCK_STREAM, linesPort);
        WriteText(text, "refused\n");
        EXPECT_TRUE(ClosedByIntake(text));
        SendDatagram(test::OscMessage("/lumra", {"refused"}), "127.0.0.4");
    }
    UniqueFd text = From("127.0.0.1", SOCK_STREAM, linesPort);
    WriteText(text, "line\n");
    EXPECT_EQ(ReadAnswers(text, 1), "OK\n");
    SendDatagram(test::OscMessage("/lumra", {"osc"}));
    Send(test::TaggedRecord("binary"));
    EXPECT_EQ(Take(3), (std::vector<std::string>{"line", "osc", "binary"}));
    EXPECT_EQ(Logged("Refusing a connection from 127.0.0.2:"), 1u);
    EXPECT_EQ(Logged("Refusing text from 127.0.0.3:"), 1u);
    EXPECT_EQ(Logged("Refusing OSC from 127.0.0.4:"), 1u);
    EXPECT_EQ(Logged(": the address is not in LUMRA_ALLOW"), 3u);
    EXPECT_EQ(Logged("refused"), 0u);
}

// Parses that the test holds, as a path on a hung file system would.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

CueParser hangingOn(std::shared_ptr<Gate> gate) {
    return [gate](std::span<const std::string> words) {
        if (!words.empty() && words[0] == "hang") {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
        }
        return parseWords(words);
    };
}

// A cue whose parse hangs holds only itself: later cues from every intake, and later lines on
// its own connection, are carried out; its answer and record come once it is parsed, and its
// connection's answers stay in the order of its lines, even after the peer has ended its side.
TEST_F(IntakeTest, AHangingParseHoldsOnlyItsCue) {
    auto gate = std::make_shared<Gate>();
    Begin({}, hangingOn(gate));
    UniqueFd hanging = ConnectLines();
    WriteText(hanging, "hang 1\nbad\n");
    shutdown(hanging.Get(), SHUT_WR);
    SendDatagram(test::OscMessage("/lumra", {"hang", "2"}));
    UniqueFd text = ConnectLines();
    WriteText(text, "line\n");
    EXPECT_EQ(ReadAnswers(text, 1), "OK\n");
    SendDatagram(test::OscMessage("/lumra", {"osc"}));
    Send(test::TaggedRecord("binary"));
    EXPECT_EQ(Take(3), (std::vector<std::string>{"line", "osc", "binary"}));
    gate->Open();
    EXPECT_EQ(ReadAnswers(hanging, 2), "OK\nERR Unknown command \"bad\"\n");
    std::vector<std::string> late = Take(2);
    std::sort(late.begin(), late.end());
    EXPECT_EQ(late, (std::vector<std::string>{"hang 1", "hang 2"}));
}

// Parses hung past their bound are given up: each cue is answered with an error, a worker takes
// each one's place, and cues after them (more than there are workers) go on while they still
// hang. When a hung parse ends at last, its record is never carried out.
TEST_F(IntakeTest, HungParsesAreAnsweredAndReplaced) {
    auto gate = std::make_shared<Gate>();
    Begin({}, hangingOn(gate), 100ms);
    std::vector<UniqueFd> hanging;
    for (size_t i = 0; i < CueWorkers::kThreads + 2; ++i) {
        hanging.push_back(ConnectLines());
        WriteText(hanging.back(), "hang " + std::to_string(i) + "\n");
    }
    UniqueFd text = ConnectLines();
    WriteText(text, "after\n");
    EXPECT_EQ(ReadAnswers(text, 1), "OK\n");
    EXPECT_EQ(Take(1), std::vector<std::string>{"after"});
    for (const UniqueFd& connection : hanging)
        EXPECT_EQ(ReadAnswers(connection, 1), "ERR its files did not answer within 100 ms\n");
    gate->Open();
    WriteText(text, "last\n");
    EXPECT_EQ(ReadAnswers(text, 1), "OK\n");
    EXPECT_EQ(Take(1), std::vector<std::string>{"last"});
}

// At quit, workers inside a hung call are not waited for beyond their limit.
TEST_F(IntakeTest, QuitDoesNotWaitForAHungParse) {
    auto gate = std::make_shared<Gate>();
    Begin({}, hangingOn(gate));
    SendDatagram(test::OscMessage("/lumra", {"hang"}));
    SendDatagram(test::OscMessage("/lumra", {"after"}));
    EXPECT_EQ(Take(1), std::vector<std::string>{"after"});
    auto start = std::chrono::steady_clock::now();
    intake.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, CueWorkers::kQuitWait + 5s);
    gate->Open();  // the worker left behind ends with its cue dropped
}

// What SO_RCVBUF may ask for without privileges.
long rmemMax() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    long bytes = 0;
    file >> bytes;
    return bytes;
}

// While the workers have kMaxWaiting cues in hand the word intakes read nothing: datagrams wait
// in the socket's receive buffer and a text line in its connection, where they were refused
// before; once the workers are free every cue comes, each once, in order.
TEST_F(IntakeTest, WordCuesWaitInTheirSocketsWhileTheWorkersAreFull) {
    // Root (as in CI) may pass net.core.rmem_max; anyone else needs it raised.
    ASSERT_TRUE(geteuid() == 0 || rmemMax() >= DatagramSource::kReceiveBuffer)
        << "net.core.rmem_max caps the OSC socket's buffer below what this needs";
    auto gate = std::make_shared<Gate>();
    Begin({}, hangingOn(gate));
    constexpr size_t kWaiting = 3000;  // about 3 MiB of the socket's buffer, as the kernel counts
    UniqueFd sender = From("127.0.0.1", SOCK_DGRAM);
    auto send = [&](const std::vector<std::string>& words) {
        Bytes packet = test::OscMessage("/lumra", words);
        ASSERT_EQ(sendto(sender.Get(), packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&oscAddress), sizeof oscAddress),
                  static_cast<ssize_t>(packet.size()));
    };
    for (size_t i = 0; i < CueWorkers::kMaxWaiting; ++i) send({"hang", std::to_string(i)});
    for (size_t i = 0; i < kWaiting; ++i) send({"osc", std::to_string(i)});
    UniqueFd text = ConnectLines();
    WriteText(text, "line\n");
    gate->Open();
    std::vector<std::string> taken = Take(CueWorkers::kMaxWaiting + kWaiting + 1);
    // Cues that waited in different sockets at once are taken a source at a time.
    std::vector<std::string> hung, osc, expected;
    for (const std::string& tag : taken)
        if (tag != "line") (tag.starts_with("hang") ? hung : osc).push_back(tag);
    EXPECT_EQ(hung.size(), CueWorkers::kMaxWaiting);
    for (size_t i = 0; i < kWaiting; ++i) expected.push_back("osc " + std::to_string(i));
    EXPECT_EQ(osc, expected);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), "line"), 1);
    EXPECT_EQ(ReadAnswers(text, 1), "OK\n");
    EXPECT_EQ(Logged("Refusing"), 0u);
}

// Answers to cues handed in by other threads, as the console's, collected by their number.
class Answers {
public:
    std::function<void(std::string)> To(int number) {
        return [this, number](std::string answer) {
            std::lock_guard lock(mutex);
            answers[number] = std::move(answer);
            came.notify_all();
        };
    }
    // The answers once `count` have come, or after 10 s.
    std::map<int, std::string> WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        came.wait_for(lock, 10s, [&] { return answers.size() >= count; });
        return std::exchange(answers, {});
    }

private:
    std::mutex mutex;
    std::condition_variable came;
    std::map<int, std::string> answers;
};

// A submitted cue is answered once its words are parsed, and taken in its turn; one whose parse
// hangs holds neither the answers nor the records of later ones. Beyond kMaxSubmitted in hand,
// Submit takes nothing, and takes again once answers have gone out.
TEST_F(IntakeTest, SubmittedCuesAreAnsweredWhenParsedAndBoundedInHand) {
    auto gate = std::make_shared<Gate>();
    Begin({}, hangingOn(gate));
    Answers answers;
    ASSERT_TRUE(intake->Submit("hang 0", answers.To(0)));
    ASSERT_TRUE(intake->Submit("bad", answers.To(1)));
    ASSERT_TRUE(intake->Submit("  # nothing to do", answers.To(2)));
    ASSERT_TRUE(intake->Submit("next", answers.To(3)));
    ASSERT_TRUE(intake->Submit("a \"b", answers.To(4)));
    std::map<int, std::string> first = answers.WaitFor(4);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], "ERR Unknown command \"bad\"");
    EXPECT_EQ(first[2], "OK");
    EXPECT_EQ(first[3], "OK");
    EXPECT_TRUE(first[4].starts_with("ERR ")) << first[4];
    EXPECT_EQ(Take(1), std::vector<std::string>{"next"});
    for (int i = 1; i < static_cast<int>(Intake::kMaxSubmitted); ++i)
        ASSERT_TRUE(intake->Submit("hang " + std::to_string(i), answers.To(i)));
    bool called = false;
    EXPECT_FALSE(intake->Submit("over", [&called](std::string) { called = true; }));
    gate->Open();
    std::map<int, std::string> late = answers.WaitFor(Intake::kMaxSubmitted);
    EXPECT_EQ(late.size(), Intake::kMaxSubmitted);
    for (const auto& [number, answer] : late) EXPECT_EQ(answer, "OK") << number;
    EXPECT_EQ(Take(Intake::kMaxSubmitted).size(), Intake::kMaxSubmitted);
    ASSERT_TRUE(intake->Submit("again", answers.To(0)));
    EXPECT_EQ(answers.WaitFor(1), (std::map<int, std::string>{{0, "OK"}}));
    EXPECT_EQ(Take(1), std::vector<std::string>{"again"});
    queue.Close();
    intake.reset();  // before the answers it could still call
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lumra
