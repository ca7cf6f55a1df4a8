// The real stage run from a show file (LUMRA_SHOW): GO and back through the window's keys, as a
// presenter's clicker sends them, checked in the saved picture and the log.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/colours.h"
#include "tests/support/osc_bytes.h"
#include "tests/support/stage.h"
#include "tests/support/window.h"

namespace lumra::test {
namespace {

// Both pictures are this size and shown centred: the later one covers the earlier one whole.
constexpr int kSide = 120;
constexpr SDL_Rect kMiddle{400 - kSide / 2, 300 - kSide / 2, kSide, kSide};

// A show folder with two pictures, its show file naming them by relative paths, removed at the
// end.
class ShowFolder {
public:
    explicit ShowFolder(const std::string& show) {
        char pattern[] = "/tmp/lumra-show-stage-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::filesystem::create_directory(dir + "/pictures");
        WritePicture(dir + "/pictures/red.png", kSide, kSide, kRed);
        WritePicture(dir + "/pictures/blue.png", kSide, kSide, kBlue);
        std::ofstream(File()) << show;
    }
    ~ShowFolder() { std::filesystem::remove_all(dir); }
    std::string File() const { return dir + "/show.txt"; }

private:
    std::string dir;
};

const char* const kShow =
    "# A short show\n"
    "-i pictures/red.png -p center     # Red\n"
    "-i pictures/blue.png -p center    # Blue\n"
    "\n"
    "-i pictures/green.png -p center   # Green, never drawn\n";

// Presses each key in turn.
bool press(const std::string& window, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (!PressKeys(window, key)) return false;
    return true;
}

bool redOnTop(const Picture& p) {
    return p.Count(kRed, kMiddle) == kSide * kSide;
}
bool blueOnTop(const Picture& p) {
    return p.Count(kBlue, kMiddle) == kSide * kSide;
}

class ShowStageTest : public testing::Test {
protected:
    ShowFolder folder{kShow};
    StageFixture stage{{}, {"LUMRA_SHOW=" + folder.File()}};
};

TEST_F(ShowStageTest, WindowKeysRunTheShow) {
    ASSERT_TRUE(stage.Stage().WaitForErr("Show " + folder.File() + ": 3 cues"))
        << stage.Stage().Err();
    std::optional<std::string> window = FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    // Nothing is carried out before GO.
    EXPECT_FALSE(redOnTop(stage.Save()));

    ASSERT_TRUE(PressKeys(*window, "Next"));  // a clicker's Page Down
    ASSERT_TRUE(stage.WaitForCount("GO cue 0 (cues 0 to 2): Red", 1)) << stage.Stage().Err();
    stage.SaveUntil(redOnTop);

    ASSERT_TRUE(PressKeys(*window, "space"));
    ASSERT_TRUE(stage.WaitForCount("GO cue 1 (cues 0 to 2): Blue", 1)) << stage.Stage().Err();
    stage.SaveUntil(blueOnTop);

    // Back twice (Left arrow, Page Up) puts Red on standby again: Right arrow shows it on top.
    ASSERT_TRUE(press(*window, {"Left", "Prior", "Right"}));
    ASSERT_TRUE(stage.WaitForCount("GO cue 0 (cues 0 to 2): Red", 2)) << stage.Stage().Err();
    stage.SaveUntil(redOnTop);

    // Blue again, then the broken cue answers its reason and is passed, then the end. No key is
    // pressed twice in a row: events sent to a window carry no time, so a release that the stage
    // reads while the next press of the same key already waits looks like a key held down,
    // which does not repeat GO.
    ASSERT_TRUE(PressKeys(*window, "Next"));
    ASSERT_TRUE(stage.WaitForCount("GO cue 1 (cues 0 to 2): Blue", 2)) << stage.Stage().Err();
    ASSERT_TRUE(PressKeys(*window, "space"));
    ASSERT_TRUE(stage.WaitForCount("GO cue 2 (cues 0 to 2): Green, never drawn", 1))
        << stage.Stage().Err();
    ASSERT_TRUE(PressKeys(*window, "Next"));
    ASSERT_TRUE(stage.WaitForCount("GO from the window: ERR the show has ended", 1))
        << stage.Stage().Err();
    EXPECT_EQ(stage.CountLines("GO from the window: ERR stat "), 1u);
    EXPECT_EQ(stage.CountLines("pictures/green.png: no such file or directory"), 1u);
    // Held Ctrl, the keys are not the show's.
    ASSERT_TRUE(PressKeys(*window, "ctrl+space"));
    stage.SaveUntil(blueOnTop);
    stage.Save();
    EXPECT_EQ(stage.CountLines("GO from the window: ERR the show has ended"), 1u);
    EXPECT_EQ(stage.Quit(), 0);
}

// The show's words on a text line and over OSC: each answered as a cue is, GO carried out in its
// turn, back and standby done with nothing shown.
class ShowWordsTest : public testing::Test {
protected:
    ShowFolder folder{kShow};
    int textPort = FreeLoopbackPort();
    int oscPort = FreeLoopbackUdpPort();
    StageFixture stage{
        {},
        {"LUMRA_SHOW=" + folder.File(), "LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort),
         "LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort)}};
    int line = -1;

    void SetUp() override {
        ASSERT_TRUE(stage.Stage().WaitForErr("Listening for OSC cues")) << stage.Stage().Err();
        line = Connect("127.0.0.1:" + std::to_string(textPort));
    }
    void TearDown() override {
        if (line >= 0) close(line);
    }

    // Sends `words` as a text line and returns its answer without the line end.
    std::string Say(const std::string& words) {
        std::string text = words + "\n";
        EXPECT_EQ(send(line, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        Answer answer = ReadAnswerLine(line);
        EXPECT_EQ(answer.end, Answer::End::Line) << stage.Stage().Err();
        return answer.text.substr(0, answer.text.find_last_not_of("\r\n") + 1);
    }
    void Osc(const std::string& address, const std::vector<std::string>& words = {}) {
        std::vector<uint8_t> packet = OscMessage(address, words);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(oscPort));
        EXPECT_EQ(sendto(fd, packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(packet.size()));
        close(fd);
    }
};

TEST_F(ShowWordsTest, TextLinesAndOscRunTheShow) {
    EXPECT_EQ(Say("go"), "OK");
    ASSERT_TRUE(stage.WaitForCount("GO cue 0 (cues 0 to 2): Red", 1)) << stage.Stage().Err();
    stage.SaveUntil(redOnTop);

    EXPECT_EQ(Say("go now"), "ERR go takes no other words");
    EXPECT_EQ(Say("standby 9").rfind("ERR ", 0), 0u);
    EXPECT_EQ(Say("standby one"), "ERR standby takes one cue number, from 0");
    EXPECT_EQ(Say("back"), "OK");  // Red on standby again

    Osc("/lumra/standby", {"1"});
    Osc("/lumra/go");
    ASSERT_TRUE(stage.WaitForCount("GO cue 1 (cues 0 to 2): Blue", 1)) << stage.Stage().Err();
    stage.SaveUntil(blueOnTop);
    EXPECT_EQ(stage.CountLines("GO cue 0 (cues 0 to 2): Red"), 1u)
        << "the standby did not come first";

    // The broken cue answers its reason and is passed; then the end.
    EXPECT_EQ(Say("go").rfind("ERR stat ", 0), 0u);
    EXPECT_EQ(Say("go"), "ERR the show has ended");
    // Words that are not the show's are cues as ever.
    EXPECT_EQ(Say("-bgc 000000 clear"), "OK");
    stage.SaveUntil([](const Picture& p) { return p.Count({0, 0, 0, 255}, kMiddle) > 0; });
    EXPECT_EQ(stage.Quit(), 0);
}

TEST(ShowStage, AShowFileThatCannotBeReadEndsTheStage) {
    RunResult result = test::Run({"/usr/bin/env", "LUMRA_SHOW=/nonexistent/show.txt", LumraPath(),
                                  "--start", "--bind", FreeTestBind()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("LUMRA_SHOW: /nonexistent/show.txt: cannot be opened"),
              std::string::npos)
        << result.err;
}

TEST(ShowStage, WithoutAShowTheKeysAreHarmless) {
    StageFixture stage;
    std::optional<std::string> window = FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(press(*window, {"Next", "space", "Right"}));
    stage.Save();
    stage.Save();
    EXPECT_TRUE(stage.Stage().Running());
    EXPECT_EQ(stage.CountLines("GO "), 0u);
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
