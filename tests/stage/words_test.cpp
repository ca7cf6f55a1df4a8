// Show control: the real stage taking cues as text lines over TCP (LUMRA_TEXT_BIND) and as OSC
// messages over UDP (LUMRA_OSC_BIND), with the same words as the command line.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event/net.h"
#include "tests/support/colours.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// An OSC message to `address` with string arguments.
std::vector<uint8_t> oscMessage(std::string_view address, const std::vector<std::string>& words) {
    std::vector<uint8_t> packet;
    auto text = [&](std::string_view value) {
        packet.insert(packet.end(), value.begin(), value.end());
        packet.resize(packet.size() + 4 - value.size() % 4, 0);
    };
    text(address);
    text("," + std::string(words.size(), 's'));
    for (const std::string& word : words) text(word);
    return packet;
}

class WordsTest : public testing::Test {
protected:
    WordsTest()
        : textPort(FreeLoopbackPort()),
          oscPort(FreeLoopbackUdpPort()),
          stage({}, {"LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort),
                     "LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort)}) {}

    UniqueFd ConnectText() {
        Result<UniqueFd> connection = Dial("127.0.0.1:" + std::to_string(textPort));
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    }
    // Writes `line` and returns the answer line, or "" when the stage closed the connection;
    // no answer at all fails the test.
    static std::string Ask(const UniqueFd& connection, const std::string& line) {
        EXPECT_EQ(write(connection.Get(), line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
        Answer answer = ReadAnswerLine(connection.Get());
        if (answer.end == Answer::End::TimedOut) {
            ADD_FAILURE() << "no answer to " << line;
            return "(no answer)";
        }
        return answer.end == Answer::End::Closed ? "" : answer.text;
    }
    void SendOsc(const std::vector<std::string>& words) {
        std::vector<uint8_t> packet = oscMessage("/lumra", words);
        UniqueFd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(oscPort));
        ASSERT_EQ(sendto(sender.Get(), packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(packet.size()));
    }

    int textPort;
    int oscPort;
    StageFixture stage;
};

// A text line and an OSC message each show their text; the log says where the stage listens.
TEST_F(WordsTest, TextLineAndOscShowTheirCues) {
    EXPECT_EQ(stage.CountLines("Listening for text cues on 127.0.0.1:" + std::to_string(textPort)),
              1u);
    EXPECT_EQ(stage.CountLines("Listening for OSC cues on 127.0.0.1:" + std::to_string(oscPort)),
              1u);
    UniqueFd text = ConnectText();
    EXPECT_EQ(Ask(text, "-bgc 000000 clear\n"), "OK\n");
    EXPECT_EQ(Ask(text, "-t 'LINE' -fs 100 -fc ff0000 -x 10 -y 10\r\n"), "OK\n");
    SendOsc({"-t", "OSC", "-fs", "100", "-fc", "00ff00", "-x", "10", "-y", "300"});
    Picture picture = stage.SaveUntil([](const Picture& p) {
        return p.Count(kRed, {0, 0, 800, 200}) > 500 && p.Count(kGreen, {0, 300, 800, 200}) > 500;
    });
    // Each where its own words put it, and nowhere else.
    EXPECT_EQ(picture.Count(kGreen, {0, 0, 800, 300}), 0);
    EXPECT_EQ(picture.Count(kRed, {0, 200, 800, 356}), 0);  // above the status bar's red figures
}

// Refused lines are answered with the client's own texts; the connection stays for the next.
TEST_F(WordsTest, ErrAnswersCarryTheClientsTexts) {
    UniqueFd text = ConnectText();
    EXPECT_EQ(Ask(text, "dance\n"), "ERR Unknown command \"dance\"\n");
    EXPECT_EQ(Ask(text, "-i no-such.png\n"), "ERR stat " +
                                                 std::filesystem::current_path().string() +
                                                 "/no-such.png: no such file or directory\n");
    EXPECT_EQ(Ask(text, "-zz\n"), "ERR flag provided but not defined: -zz\n");
    EXPECT_EQ(Ask(text, "--start\n"), "ERR -s starts a stage, which is not a cue\n");
    EXPECT_EQ(Ask(text, "-t 'open\n"), "ERR unterminated single quote\n");
    EXPECT_EQ(Ask(text, "redraw-me-not clear\n"), "OK\n");  // two words: no command, a cue
}

// A connection that speaks HTTP, as a web page could make a browser do, is closed unanswered
// and nothing of it is carried out.
TEST_F(WordsTest, HttpIsClosedUnanswered) {
    UniqueFd text = ConnectText();
    EXPECT_EQ(Ask(text, "POST / HTTP/1.1\r\nHost: localhost\r\n\r\nquit\n"), "");
    EXPECT_TRUE(stage.WaitForCount("it speaks HTTP", 1));
    EXPECT_EQ(stage.Quit(), 0);  // still running: the quit in the request was not taken
}

// Cues sent one after another through the three intakes are carried out in that order.
TEST_F(WordsTest, TheThreeIntakesKeepTheOrder) {
    UniqueFd text = ConnectText();
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        for (const char* kind : {"binary", "line", "osc"}) {
            std::string file = stage.Dir() + "/" + kind + "-" + std::to_string(i);
            std::ofstream(file) << "x";
            expected.push_back("none " + file);
            if (std::string(kind) == "binary")
                EXPECT_EQ(stage.Client({"-i", file}).status, 0);
            else if (std::string(kind) == "line")
                EXPECT_EQ(Ask(text, "-i " + file + "\n"), "OK\n");
            else
                SendOsc({"-i", file});
        }
    }
    ASSERT_TRUE(stage.WaitForCount("none " + stage.Dir() + "/", expected.size()));
    std::vector<std::string> logged;
    for (const std::string& line : stage.Stage().ErrLines())
        if (line.starts_with("none " + stage.Dir() + "/")) logged.push_back(line);
    EXPECT_EQ(logged, expected);
}

TEST(WordsStart, AnAddressThatCannotBeOpenedStopsTheStage) {
    RunResult run = test::Run({"/usr/bin/env", "LUMRA_OSC_BIND=nonsense", LumraPath(), "--start",
                               "--bind", "127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("listen udp nonsense: missing port in address\n")) << run.err;
}

}  // namespace
}  // namespace lumra::test
