// The example scripts run end to end against a real stage, and do what their comments say.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/stage.h"

namespace lumra::test {
namespace {

const std::string kExamples = LUMRA_EXAMPLES_DIR;
constexpr SDL_Color kRed{255, 0, 0, 255};

// examples/show.sh: titles, a picture, lines, scattered stars, the two effects, a save, the
// stars removed by their tag, a clear and "Fin" in red.
TEST(ExamplesTest, ShowRunsThroughAndSaves) {
    StageFixture stage;
    std::string picture = stage.Dir() + "/show.png";
    RunResult show = test::Run({"/usr/bin/env", "BEAT=0.2", kExamples + "/show.sh", LumraPath(),
                          stage.Bind(), picture},
                         {.timeout = std::chrono::seconds(60)});
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.err, "saved " + picture + "\n");
    // Its own save shows the show: the yellow title, the picture's sunset colours, lines.
    std::optional<Picture> saved = LoadPicture(picture);
    ASSERT_TRUE(saved) << stage.Stage().Err();
    EXPECT_GT(saved->Count({0xff, 0xcc, 0x00, 255}), 1000);  // "Tonight" and the yellow rule
    EXPECT_GT(saved->Count({0x10, 0x18, 0x28, 255}), 100'000);  // the background of its clear
    EXPECT_TRUE(stage.WaitForCount("Removed \"stars\"", 1));
    // The last cue: "Fin" in red in the middle of a black stage.
    Picture last = stage.SaveUntil([](const Picture& p) {
        return p.Count(kRed, {200, 150, 400, 300}) > 1000 &&
               p.Count({0, 0, 0, 255}, {0, 0, 800, 100}) == 800 * 100;
    });
    EXPECT_EQ(stage.CountLines("Refusing"), 0u);
    EXPECT_EQ(stage.CountLines("Color "), 0u);  // every colour understood
    EXPECT_EQ(stage.Quit(), 0);
}

// examples/show-control.sh: three text lines answered OK, then OSC: a red line, removed by its
// tag, and "Curtain" pulsing.
TEST(ExamplesTest, ShowControlDrivesBothIntakes) {
    int textPort = FreeLoopbackPort();
    int oscPort = FreeLoopbackPort();
    StageFixture stage({}, {"LUMRA_TEXT_BIND=127.0.0.1:" + std::to_string(textPort),
                            "LUMRA_OSC_BIND=127.0.0.1:" + std::to_string(oscPort)});
    RunResult control = test::Run({"/usr/bin/env", "BEAT=0.3", kExamples + "/show-control.sh",
                             "127.0.0.1:" + std::to_string(textPort), "127.0.0.1",
                             std::to_string(oscPort)},
                            {.timeout = std::chrono::seconds(60)});
    ASSERT_EQ(control.status, 0) << control.err;
    EXPECT_EQ(control.out, "OK\nOK\nOK\n");  // nc prints the stage's answers
    EXPECT_EQ(control.err, "");              // oscsend complains of nothing
    EXPECT_TRUE(stage.WaitForCount("Removed \"line\"", 1)) << stage.Stage().Err();
    EXPECT_TRUE(stage.WaitForCount("pulse ", 1)) << stage.Stage().Err();
    EXPECT_EQ(stage.CountLines("Refusing"), 0u);
    // The three OSC cues came through: the line's record, its removal, the curtain.
    EXPECT_EQ(stage.CountLines("rm "), 1u);
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
