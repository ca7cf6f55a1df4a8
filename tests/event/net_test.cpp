/*
 * Sends and receives events over real TCP connections on the loopback interface and checks the
 * bytes, the error texts and who closes what. Most tests open a Loopback on a port the system
 * picks, connect to it with SendEvent or Dial, and then accept on the same thread. That works
 * because the system completes a connection and buffers small data before anyone accepts it; the
 * test with a large event needs a second thread. The address tables need no connection for bad
 * addresses and a live listener for zero-padded ports.
 */
#include "event/net.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "event/sender.h"
#include "event/stream.h"
#include "tests/support/process.h"
#include "tests/support/stream_bytes.h"

namespace lumra {
namespace {

using test::Bytes;

// Everything the peer sends until it closes.
Bytes readToEnd(int fd) {
    Bytes all;
    uint8_t buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // Zero means that the peer closed and a negative result is an error. Both end the loop,
        // and the bytes read so far are returned.
        if (got <= 0) break;
        all.insert(all.end(), buffer, buffer + got);
    }
    return all;
}

// Accepts the next connection on `listener` and decodes the Event it carries.
Result<Event> receiveOne(int listener) {
    // `connection` owns the descriptor that `source` reads from, so it has to outlive the
    // decoding. It is closed when the function returns.
    UniqueFd connection = LUMRA_TRY(Accept(listener));
    FdSource source(connection.Get());
    return StreamDecoder(source).Decode();
}

// A listener on a free loopback port.
struct Loopback {
    UniqueFd listener;
    std::string address;
    int port = 0;

    // Fails the test (wrap the call in ASSERT_NO_FATAL_FAILURE) when it cannot listen.
    void Open() {
        // Port 0 asks the system for a free port, and LocalPort then tells which one it chose.
        // Tests running at the same time therefore do not compete for a fixed port.
        Result<UniqueFd> listening = Listen("127.0.0.1:0");
        ASSERT_TRUE(listening) << listening.error().text;
        Result<int> local = LocalPort(listening->Get());
        ASSERT_TRUE(local) << local.error().text;
        // The port is read before this move, because the move leaves `listening` without its
        // descriptor.
        listener = std::move(*listening);
        port = *local;
        address = "127.0.0.1:" + std::to_string(port);
    }
};

TEST(SendEvent, DeliversExactlyTheStreamAndCloses) {
    Loopback stage;
    // A failing ASSERT inside Open returns from Open alone. The wrapper is what ends this test as
    // well, before it uses a stage that is not listening.
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    // The whole stream fits in the socket buffers, so the send completes before the accept.
    Event event{.Code = 1, .Text = "Hi"};
    ASSERT_TRUE(SendEvent(event, stage.address));
    Result<UniqueFd> connection = Accept(stage.listener.Get());
    ASSERT_TRUE(connection) << connection.error().text;
    // That readToEnd returns at all shows that the sender closed its end; otherwise the read would
    // wait for more.
    EXPECT_EQ(readToEnd(connection->Get()),
              test::Concat({test::EventTypes(), test::Golden("value_hi.hex")}));
}

TEST(SendEvent, ReturnsTheConnectionErrorWhenNobodyListens) {
    std::string address = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
    Result<void> sent = SendEvent({.Code = 2}, address);
    ASSERT_FALSE(sent);
    // The text carries the address as it was given, followed by the step that failed and the
    // system's reason.
    EXPECT_EQ(sent.error().text, "dial tcp " + address + ": connect: connection refused");
}

TEST(SendEvent, ReturnsAnErrorWhenThePeerClosesEarly) {
    Loopback stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    // Far more than the socket buffers hold, so the sender is still writing when the peer
    // closes. Without MSG_NOSIGNAL this would kill the test with SIGPIPE.
    Event event{.Code = 1, .Text = std::string(64 << 20, 'x')};
    // The peer needs its own thread. The send blocks once the socket buffers are full, so an
    // accept placed after it on the same thread would not be reached.
    std::thread peer([&] {
        Result<UniqueFd> connection = Accept(stage.listener.Get());
        ASSERT_TRUE(connection);
        char some[1000];
        ASSERT_GT(::read(connection->Get(), some, sizeof some), 0);
    });  // closes with unread data: the sender gets a reset
    Result<void> sent = SendEvent(event, stage.address);
    // Joined before any ASSERT can leave the test, because destroying a thread that is still
    // joinable ends the whole program.
    peer.join();
    ASSERT_FALSE(sent);
    // Just the start of the text is checked. Depending on timing, the system may report a reset
    // connection or a broken pipe.
    EXPECT_EQ(sent.error().text.rfind("write: ", 0), 0u) << sent.error().text;
}

TEST(StreamDecoder, StopsAtTheEndOfTheValueMessageOnASocket) {
    Loopback stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    Result<UniqueFd> client = Dial(stage.address);
    ASSERT_TRUE(client) << client.error().text;
    Bytes stream =
        test::Concat({EncodeEvent({.Code = 4, .BgColor = "112233"}).value(), {'n', 'e', 'x', 't'}});
    ASSERT_TRUE(FdSink(client->Get()).Write(stream));
    // Closes the client's end so that the readToEnd below finishes. What was already written stays
    // readable for the other side.
    client->Reset();

    Result<UniqueFd> connection = Accept(stage.listener.Get());
    ASSERT_TRUE(connection);
    FdSource source(connection->Get());
    Result<Event> event = StreamDecoder(source).Decode();
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(*event, (Event{.Code = 4, .BgColor = "112233"}));
    // The four bytes are still in the socket, so the decoder asked for nothing beyond the value
    // message. Bytes read ahead into a buffer of its own would be lost to whoever reads next.
    EXPECT_EQ(readToEnd(connection->Get()), (Bytes{'n', 'e', 'x', 't'}));
}

TEST(StreamDecoder, FailsWhenThePeerClosesBeforeAWholeEvent) {
    Loopback stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    Result<UniqueFd> client = Dial(stage.address);
    ASSERT_TRUE(client);
    Bytes stream = EncodeEvent({.Code = 2}).value();
    // Holds back the last byte of the value message, so its length promises one byte more than
    // arrives.
    ASSERT_TRUE(FdSink(client->Get()).Write(std::span(stream).first(stream.size() - 1)));
    client->Reset();

    Result<Event> event = receiveOne(stage.listener.Get());
    ASSERT_FALSE(event);
    EXPECT_EQ(event.error().text, "event stream: the stream ends inside a message");
}

TEST(Listen, ReportsABusyAddress) {
    Loopback stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    // `stage` still listens on this address, which is what makes the second bind fail.
    Result<UniqueFd> second = Listen(stage.address);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text,
              "listen tcp " + stage.address + ": bind: address already in use");
}

TEST(Listen, WithoutAHostTakesConnectionsOnLoopback) {
    Result<UniqueFd> listener = Listen(":0");
    ASSERT_TRUE(listener) << listener.error().text;
    Result<int> port = LocalPort(listener->Get());
    ASSERT_TRUE(port);
    // "localhost" may resolve to an IPv4 or an IPv6 address, while the number is IPv4. Both have
    // to reach the one listener.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        ASSERT_TRUE(SendEvent({.Code = 2}, host + ":" + std::to_string(*port)));
        Result<Event> event = receiveOne(listener->Get());
        ASSERT_TRUE(event) << event.error().text;
        EXPECT_EQ(event->Code, 2);
    }
}

TEST(Listen, ServesIpv6Literals) {
    Result<UniqueFd> listener = Listen("[::1]:0");
    // A machine without IPv6 cannot run this test, so it is skipped there and does not count as a
    // failure.
    if (!listener) GTEST_SKIP() << "no IPv6 loopback here: " << listener.error().text;
    Result<int> port = LocalPort(listener->Get());
    ASSERT_TRUE(port);
    ASSERT_TRUE(SendEvent({.Code = 5}, "[::1]:" + std::to_string(*port)));
    Result<Event> event = receiveOne(listener->Get());
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(event->Code, 5);
}

struct BadAddressCase {
    std::string address;
    std::string reason;
};

class BadAddress : public testing::TestWithParam<BadAddressCase> {};

// Dial and Listen must give the same reason after their own first words, so a change to the
// address rules has to hold for both.
TEST_P(BadAddress, IsRefusedWithAClearText) {
    const BadAddressCase& c = GetParam();
    Result<UniqueFd> dialed = Dial(c.address);
    ASSERT_FALSE(dialed);
    EXPECT_EQ(dialed.error().text, "dial tcp " + c.address + ": " + c.reason);
    Result<UniqueFd> listening = Listen(c.address);
    ASSERT_FALSE(listening);
    EXPECT_EQ(listening.error().text, "listen tcp " + c.address + ": " + c.reason);
}

// The largest port is 65535, so 65536 is refused, and leading zeros do not hide it: "00065536" is
// refused too. A host with colons needs brackets, since in "::1:9994" the last colon could belong
// to the host as well as to the port.
const BadAddressCase badAddressCases[] = {
    {.address = "localhost", .reason = "missing port in address"},
    {.address = "", .reason = "missing port in address"},
    {.address = "::1:9994", .reason = "too many colons in address"},
    {.address = "[::1:9994", .reason = "missing ']' in address"},
    {.address = "[::1]", .reason = "missing port in address"},
    {.address = "[::1]9994", .reason = "unexpected text after ']' in address"},
    {.address = "localhost:65536", .reason = "invalid port"},
    {.address = "localhost:99999999999", .reason = "invalid port"},
    {.address = "localhost:00065536", .reason = "invalid port"},
    {.address = "localhost:0000099999999", .reason = "invalid port"},
};
INSTANTIATE_TEST_SUITE_P(Net, BadAddress, testing::ValuesIn(badAddressCases));

// Port texts the system resolver takes as numbers, leading zeros and all.
struct PortText {
    std::string name;
    std::string zeros;  // put before the listener's port
};

class ZeroPaddedPort : public testing::TestWithParam<PortText> {};

TEST_P(ZeroPaddedPort, ReachesTheListener) {
    Loopback stage;
    ASSERT_NO_FATAL_FAILURE(stage.Open());
    // With the port 40123 and six zeros the address ends in ":00000040123", which has to mean the
    // same port. A limit on the number of characters would refuse it.
    std::string address = "127.0.0.1:" + GetParam().zeros + std::to_string(stage.port);
    Result<void> sent = SendEvent({.Code = 4}, address);
    ASSERT_TRUE(sent) << sent.error().text;
    Result<Event> event = receiveOne(stage.listener.Get());
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(event->Code, 4);
}

const PortText portTexts[] = {
    {.name = "OneZero", .zeros = "0"},
    {.name = "SixOrMoreCharacters", .zeros = "000000"},
    {.name = "ManyZeros", .zeros = std::string(40, '0')},
};
INSTANTIATE_TEST_SUITE_P(Net, ZeroPaddedPort, testing::ValuesIn(portTexts),
                         [](const auto& info) { return info.param.name; });

TEST(Listen, TakesAnyPortMadeOfZeros) {
    // However many zeros there are, the number is 0, so the system picks a port and LocalPort must
    // report one above zero.
    for (std::string zeros : {"0", "00000", "000000000"}) {
        Result<UniqueFd> listener = Listen("127.0.0.1:" + zeros);
        ASSERT_TRUE(listener) << zeros << ": " << listener.error().text;
        Result<int> port = LocalPort(listener->Get());
        ASSERT_TRUE(port);
        EXPECT_GT(*port, 0);
    }
}

TEST(UniqueFd, ClosesExactlyOnceWhateverItWasMovedThrough) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        // Ownership goes from `first` to `second` to `third`, and a moved-from owner tests as
        // false. At the end of the block `third` is destroyed first and closes the descriptor; the
        // other two hold nothing.
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), raw);
        // F_GETFD changes nothing and fails on a closed descriptor, so it shows whether `raw` is
        // still open after the moves.
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    // Nothing may open a descriptor between the end of the block and this call, because the system
    // would hand out the same number again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace lumra
