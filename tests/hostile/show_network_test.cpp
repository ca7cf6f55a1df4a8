// A running stage on a show network: LUMRA_ALLOW keeps out peers it does not name on each of the
// three intakes (loopback aliases such as 127.0.0.2 stand for other hosts), a value it cannot read
// stops the stage at start, one datagram gives a bounded number of cues, and a text line that
// trickles is closed. Each refusal is one log line with its reason, and the next cue is carried
// out.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "event/net.h"
#include "event/stream.h"
#include "tests/support/osc_bytes.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// A socket bound to `host`, connected to `to`:`port` when it is a stream.
UniqueFd from(const std::string& host, int type, int port, const std::string& to = "127.0.0.1") {
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
    if (type == SOCK_STREAM) {
        inet_pton(AF_INET, to.c_str(), &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        EXPECT_EQ(connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    return fd;
}

void sendDatagram(const std::string& host, int port, const Bytes& packet) {
    UniqueFd sender = from(host, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(sendto(sender.Get(), packet.data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
}

void writeAll(const UniqueFd& fd, const std::string& text) {
    ASSERT_EQ(send(fd.Get(), text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
}

// What arrives on `fd` until the stage closes it (within `timeout`); nullopt when it stays open.
std::optional<std::string> readUntilClosed(const UniqueFd& fd, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd.Get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        char buffer[256];
        ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

class ShowNetworkTest : public testing::Test {
protected:
    // The stage listens on the test process's own loopback address, from which its clients
    // come too.
    explicit ShowNetworkTest(
        std::vector<std::string> environment = {"LUMRA_ALLOW=127.0.0.1, " + TestLoopbackHost()})
        : textPort(FreeLoopbackPort()), oscPort(FreeLoopbackUdpPort()), stage({}, [&] {
              environment.push_back("LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort));
              environment.push_back("LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort));
              return environment;
          }()) {}

    // A file in the stage's folder whose path names a cue in the log (it is not a picture: the
    // frame loop logs "GetImage: ..." with its path when it carries the cue out).
    std::string Marker(const std::string& name) {
        std::string path = stage.Dir() + "/" + name;
        std::ofstream(path) << "not a picture";
        return path;
    }
    // Whether the cue that names `marker` was carried out: logged by the intake, then tried by
    // the frame loop.
    bool CarriedOut(const std::string& marker) {
        return stage.WaitForCount("none " + marker, 1) && stage.WaitForCount(marker, 2);
    }
    // Log lines holding both texts.
    size_t LinesWith(const std::string& a, const std::string& b) {
        size_t count = 0;
        for (const std::string& line : stage.Stage().ErrLines())
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++count;
        return count;
    }

    int textPort;
    int oscPort;
    StageFixture stage;
};

struct Peer {
    const char* intake;
    const char* alias;    // stands for another host
    const char* refusal;  // the start of its log line
};

// On each intake, a peer LUMRA_ALLOW does not name is closed (or its datagram dropped) unread and
// unanswered, logged once however often it comes back; an allowed peer's next cue is carried out.
TEST_F(ShowNetworkTest, OnlyAllowedPeersAreServedOnEachIntake) {
    const Peer peers[] = {
        {"binary", "127.0.0.2", "Refusing a connection from 127.0.0.2:"},
        {"text", "127.0.0.3", "Refusing text from 127.0.0.3:"},
        {"osc", "127.0.0.4", "Refusing OSC from 127.0.0.4:"},
    };
    UniqueFd allowedText = from("127.0.0.1", SOCK_STREAM, textPort);
    int round = 0;
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.intake);
        std::string refused = Marker(std::string("refused-") + peer.intake);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (std::string(peer.intake) == "binary") {
                UniqueFd connection =
                    from(peer.alias, SOCK_STREAM,
                         std::stoi(stage.Bind().substr(stage.Bind().rfind(':') + 1)),
                         stage.Bind().substr(0, stage.Bind().rfind(':')));
                Event cue;
                cue.Code = kCodeNone;
                cue.ImageURI = refused;
                Bytes stream = EncodeEvent(cue).value();
                send(connection.Get(), stream.data(), stream.size(), MSG_NOSIGNAL);
                EXPECT_EQ(readUntilClosed(connection, 10s), "");
            } else if (std::string(peer.intake) == "text") {
                UniqueFd connection = from(peer.alias, SOCK_STREAM, textPort);
                send(connection.Get(), ("-i " + refused + "\n").data(), refused.size() + 4,
                     MSG_NOSIGNAL);
                EXPECT_EQ(readUntilClosed(connection, 10s), "");  // no answer
            } else {
                sendDatagram(peer.alias, oscPort, OscMessage("/lumra", {"-i", refused}));
            }
        }
        // The next cue, from an allowed peer on the same intake.
        std::string next = Marker("next-" + std::to_string(++round));
        if (std::string(peer.intake) == "binary") {
            stage.Client({"-i", next});
        } else if (std::string(peer.intake) == "text") {
            writeAll(allowedText, "-i " + next + "\n");
        } else {
            sendDatagram("127.0.0.1", oscPort, OscMessage("/lumra", {"-i", next}));
        }
        ASSERT_TRUE(CarriedOut(next)) << stage.Stage().Err();
        EXPECT_EQ(LinesWith(peer.refusal, ": the address is not in LUMRA_ALLOW"), 1u)
            << stage.Stage().Err();
        EXPECT_EQ(stage.CountLines(refused), 0u) << stage.Stage().Err();
    }
    EXPECT_EQ(stage.CountLines("not in LUMRA_ALLOW"), 3u);
}

// One datagram (a bundle) gives at most 64 cues; the rest are refused with one line saying how
// many, and the next datagram's cue is carried out.
TEST_F(ShowNetworkTest, OneDatagramGivesAtMost64Cues) {
    std::string marker = Marker("many");
    std::vector<Bytes> messages(100, OscMessage("/lumra", {"-i", marker}));
    sendDatagram("127.0.0.1", oscPort, OscBundle(messages));
    std::string next = Marker("after-many");
    sendDatagram("127.0.0.1", oscPort, OscMessage("/lumra", {"-i", next}));
    ASSERT_TRUE(CarriedOut(next)) << stage.Stage().Err();
    EXPECT_EQ(stage.CountLines("none " + marker), 64u);
    EXPECT_EQ(LinesWith("Refusing OSC from 127.0.0.1:",
                        ": 36 messages past the first 64 of one datagram"),
              1u)
        << stage.Stage().Err();
}

// A text line that trickles in, a byte now and then but never ended, is closed after the whole
// line's time limit with one line; the next line is carried out.
TEST_F(ShowNetworkTest, ATricklingTextLineIsClosed) {
    UniqueFd trickle = from("127.0.0.1", SOCK_STREAM, textPort);
    const std::string line = "-t trickle-never-ends-before-the-limit";
    auto start = std::chrono::steady_clock::now();
    std::optional<std::string> closed;
    // A byte every 2 s: well inside the 5 s without progress, never a line end.
    for (size_t i = 0; i < line.size() && !closed; ++i) {
        if (send(trickle.Get(), &line[i], 1, MSG_NOSIGNAL) != 1) break;
        closed = readUntilClosed(trickle, 2s);
    }
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(closed) << "still open after " << line.size() * 2 << " s";
    EXPECT_EQ(*closed, "");
    EXPECT_GE(took, 29s);  // the limit is 30 s from the line's first byte
    // Its line reaches the log through the log's writer, a moment after the close.
    EXPECT_TRUE(stage.WaitForCount(": a line not ended after 30 s", 1));
    EXPECT_EQ(LinesWith("Refusing text from 127.0.0.1:", ": a line not ended after 30 s"), 1u)
        << stage.Stage().Err();
    std::string next = Marker("after-trickle");
    UniqueFd text = from("127.0.0.1", SOCK_STREAM, textPort);
    writeAll(text, "-i " + next + "\n");
    ASSERT_TRUE(CarriedOut(next)) << stage.Stage().Err();
}

// Messages to other addresses than /lumra cost one log line per datagram, whatever their number
// and length: 100 datagrams of 64 messages to 1,000-byte addresses write well under a megabyte.
TEST_F(ShowNetworkTest, RefusedMessagesOfADatagramAreOneLogLine) {
    const std::string address = "/" + std::string(999, 'x');
    std::vector<Bytes> messages(64, OscMessage(address, {}));
    Bytes bundle = OscBundle(messages);
    ASSERT_LE(bundle.size(), 65507u);  // what one IPv4 datagram carries
    const std::string line = ": 64 messages not to /lumra, the first to \"/" +
                             std::string(511, 'x') + "... (1000 bytes)\"";
    size_t before = stage.Stage().Err().size();
    for (int datagram = 1; datagram <= 100; ++datagram) {
        sendDatagram("127.0.0.1", oscPort, bundle);
        // Each in turn: a datagram sent while the socket's buffer is full would be lost.
        ASSERT_TRUE(stage.WaitForCount(line, static_cast<size_t>(datagram))) << datagram;
    }
    size_t logged = stage.Stage().Err().size() - before;
    EXPECT_LE(logged, size_t{1} << 20);
    EXPECT_LE(logged, 100u * 700u);  // one line each, its address cut to 512 bytes
    EXPECT_EQ(LinesWith("Refusing OSC from 127.0.0.1:", "not to /lumra"), 100u);
    // A single one is told as one.
    sendDatagram("127.0.0.1", oscPort, OscMessage("/other", {"-i", "x"}));
    EXPECT_TRUE(stage.WaitForCount(": 1 message not to /lumra, the first to \"/other\"", 1));
}

// A value LUMRA_ALLOW cannot read stops the stage at start with status 1, naming the variable,
// the value and what is wrong with it.
TEST(ShowNetworkStartTest, AnUnreadableAllowListStopsTheStage) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost", "\"localhost\" is not an IPv4 or IPv6 address"},
        {"127.0.0.1,,::1", "an empty item"},
        {"192.168.10.0/33", "\"192.168.10.0/33\" has a prefix longer than 32 bits"},
        {"fd00::/8, 10.0.0.0/", "\"10.0.0.0/\" has no prefix length after the slash"},
    };
    for (const auto& [value, why] : cases) {
        RunResult run = lumra::test::Run({"/usr/bin/env", std::string("LUMRA_ALLOW=") + value,
                                          LumraPath(), "--start", "--bind",
                                          "127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        EXPECT_EQ(run.status, 1) << value;
        EXPECT_EQ(run.err, "LUMRA_ALLOW=\"" + std::string(value) +
                               "\" is not a list of addresses and prefixes: " + why + "\n")
            << value;
    }
}

// An address in LUMRA_TEXT_BIND, LUMRA_OSC_BIND or LUMRA_HTTP_BIND that cannot be listened on
// stops the stage with status 1 before its window opens, naming the variable and its value. The
// stage is started with a video driver that does not exist: had it opened its window first, SDL's
// complaint would have stopped it instead.
TEST(ShowNetworkStartTest, AnUnusableBindStopsTheStageBeforeItsWindow) {
    Result<UniqueFd> taken = Listen("127.0.0.1:0");
    ASSERT_TRUE(taken);
    std::string busy = "127.0.0.1:" + std::to_string(LocalPort(taken->Get()).value());
    struct Case {
        std::string variable, value, why;
    };
    const Case cases[] = {
        {"LUMRA_TEXT_BIND", "nonsense", "listen tcp nonsense: missing port in address"},
        {"LUMRA_TEXT_BIND", busy, "listen tcp " + busy + ": bind: address already in use"},
        {"LUMRA_OSC_BIND", "nonsense", "listen udp nonsense: missing port in address"},
        {"LUMRA_HTTP_BIND", "nonsense", "listen tcp nonsense: missing port in address"},
        {"LUMRA_HTTP_BIND", busy, "listen tcp " + busy + ": bind: address already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        RunResult run = lumra::test::Run(
            {"/usr/bin/env", "SDL_VIDEODRIVER=no-such-driver", c.variable + "=" + c.value,
             LumraPath(), "--start", "--bind", "127.0.0.1:" + std::to_string(FreeLoopbackPort())});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.variable + "=\"" + c.value +
                                      "\" cannot be listened on: " + c.why + "\n"))
            << run.err;
    }
    // The same driver does stop a stage whose addresses are all fine, once it opens its window.
    RunResult run =
        lumra::test::Run({"/usr/bin/env", "SDL_VIDEODRIVER=no-such-driver", LumraPath(), "--start",
                          "--bind", "127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("cannot be listened on"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace lumra::test
