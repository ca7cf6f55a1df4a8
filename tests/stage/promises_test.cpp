// Promises of the README seen from outside on the real stage: where `save` will not write,
// `pause` carried out like a cue, the warning of a stage that listens beyond this machine.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/colours.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// The failure text of a save: on standard output, without a line end.
std::string saveFailure(const std::string& path, const std::string& reason) {
    return "Saving " + path + " failed: " + reason;
}

// A folder, and a place no one may create files in (sysfs refuses even root, whom file modes do
// not stop), are left as they are with the reason printed; the stage goes on.
TEST(PromisesTest, SaveRefusesAFolderAndAnUnwritablePlace) {
    StageFixture stage;
    EXPECT_EQ(stage.Client({"-i", stage.Dir()}, "save").status, 0);
    EXPECT_TRUE(stage.Stage().WaitForOut(
        saveFailure(stage.Dir(), "not a regular file, so it is not replaced")))
        << stage.Stage().Out();
    EXPECT_TRUE(std::filesystem::is_directory(stage.Dir()));

    if (std::filesystem::is_directory("/sys/kernel")) {
        std::string path = "/sys/kernel/lumra-" + std::to_string(getpid()) + ".png";
        EXPECT_EQ(stage.Client({"-i", path}, "save").status, 0);
        std::string prefix = saveFailure(path, "");
        ASSERT_TRUE(stage.Stage().WaitForOut(prefix)) << stage.Stage().Out();
        std::string out = stage.Stage().Out();
        std::string reason = out.substr(out.find(prefix) + prefix.size());
        EXPECT_TRUE(reason.starts_with("permission denied") ||
                    reason.starts_with("read-only file system"))
            << reason;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Still there: a save of its own is written.
    EXPECT_EQ(stage.Save().width, 800);
    EXPECT_EQ(stage.Quit(), 0);
}

// `pause` is no command of its own: its media are shown like any cue's, and nothing pauses.
TEST(PromisesTest, PauseShowsItsMediaAndTheStageGoesOn) {
    StageFixture stage;
    stage.Client({"-bgc", "000000"}, "clear");
    ASSERT_TRUE(stage.WaitForCount("clear ", 1));
    EXPECT_EQ(
        stage.Client({"-t", "PAUSE", "-fs", "80", "-fc", "ff0000", "-p", "center"}, "pause").status,
        0);
    EXPECT_TRUE(stage.WaitForCount("pause " + stage.Dir(), 1)) << stage.Stage().Err();
    stage.SaveUntil([](const Picture& p) { return p.Count(kRed, {200, 200, 400, 200}) > 500; });
    stage.Client({"-bgc", "0000ff"}, "clear");
    stage.SaveUntil([](const Picture& p) { return p.Count({0, 0, 255, 255}) > 400'000; });
    EXPECT_EQ(stage.Quit(), 0);
}

// A stage that takes connections from other machines says so, for its records and for its
// text lines; one on loopback does not.
TEST(PromisesTest, ListeningBeyondThisMachineIsLogged) {
    {
        StageFixture loopback;
        EXPECT_EQ(loopback.CountLines("beyond this machine"), 0u);
    }
    std::string port = std::to_string(FreeLoopbackPort());
    std::string textPort = std::to_string(FreeLoopbackPort());
    Process stage({"/usr/bin/env", "LUMRA_TEXT_BIND=:" + textPort, LumraPath(), "--start", "--bind",
                   ":" + port});
    for (const std::string& bind : {":" + port, ":" + textPort})
        EXPECT_TRUE(stage.WaitForErr("Listening beyond this machine: anyone who can reach " + bind +
                                     " can show media and write PNG files as this user"))
            << stage.Err();
    EXPECT_EQ(test::Run({LumraPath(), "--bind", "127.0.0.1:" + port, "quit"}).status, 0);
    EXPECT_EQ(stage.Wait(), 0) << stage.Err();
}

// A burst of cues that waits while the frame loop is busy is carried out a frame's time at a
// time, painting in between: a save at its end shows the cues of the chunks before it, where a
// loop that carried out the whole burst at once would show none of them.
TEST(PromisesTest, BurstIsCarriedOutAFrameAtATime) {
    StageFixture stage;
    stage.Client({"-bgc", "000000"}, "clear");
    stage.SaveUntil([](const Picture& p) {
        return p.Count({0, 0, 0, 255}, {0, 0, 800, 500}) == 400'000;
    });
    // A large photo keeps the loop busy while the burst piles up behind it.
    WritePicture(stage.Dir() + "/photo.png", 4000, 3000, {0, 0, 255, 255});
    Event photo;
    photo.Code = kCodeNone;
    photo.ImageURI = stage.Dir() + "/photo.png";
    photo.Multiply = 3;
    stage.Send(photo);
    // Each text in a size of its own: every one opens a font, a millisecond or more.
    for (int i = 0; i < 300; ++i) {
        Event text;
        text.Code = kCodeNone;
        text.ImageURI = "/burst";
        text.Text = "burst";
        text.FontSize = 20 + i;
        text.FontColor = "00ff00";
        text.X = i % 700;
        text.Y = 500 - (i % 7) * 60;
        stage.Send(text);
    }
    std::string path = stage.Dir() + "/burst.png";
    Event save;
    save.Code = kCodeSave;
    save.ImageURI = path;
    stage.Send(save);
    ASSERT_TRUE(stage.WaitForCount("save " + path, 1));
    // The save waits behind the photo and 300 fonts: seconds under ThreadSanitizer.
    std::optional<Picture> picture = stage.AwaitPicture(path, Patient(std::chrono::seconds(60)));
    ASSERT_TRUE(picture) << stage.Stage().Err();
    // Some of the burst was painted before the save (the photo's layer has long given its slot
    // in the root layer, which keeps 100, to a later text).
    EXPECT_GT(picture->CountIf([](SDL_Color c) { return c.g > 200 && c.r < 50; }, {0, 0, 800, 556}),
              100)
        << "the burst was carried out without a frame in between";
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
