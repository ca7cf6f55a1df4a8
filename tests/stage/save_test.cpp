// Where the save command may write: a new file, or an existing PNG file it replaces whole; never
// through a link, over a file of another kind, into a FIFO or a device. Every refusal prints the
// usual failure text with its reason, and the stage goes on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/stage.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct SaveTarget {
    std::string name;
    // Prepares the folder and returns the path the save names.
    std::function<std::string(const std::string& dir)> prepare;
    std::string reason;  // what the failure text ends with; empty: the save succeeds
    // Checks what is left in the folder afterwards.
    std::function<void(const std::string& dir)> check;
};

const std::string kPrecious = "export PATH=/usr/bin\n";

std::vector<SaveTarget> targets() {
    return {
        {.name = "AnExistingPngIsReplacedWhole",
         .prepare =
             [](const std::string& dir) {
                 WritePicture(dir + "/old.png", 20, 10, {255, 0, 0, 255});
                 return dir + "/old.png";
             },
         .reason = "",
         .check =
             [](const std::string& dir) {
                 std::optional<Picture> saved = LoadPicture(dir + "/old.png");
                 ASSERT_TRUE(saved);
                 EXPECT_EQ(saved->width, 800);
                 EXPECT_EQ(fs::directory_entry(dir + "/old.png").is_symlink(), false);
             }},
        {.name = "AFileOfAnotherKindIsKept",
         .prepare =
             [](const std::string& dir) {
                 writeText(dir + "/bashrc", kPrecious);
                 return dir + "/bashrc";
             },
         .reason = "not a PNG file, so it is not replaced",
         .check = [](const std::string& dir) { EXPECT_EQ(readAll(dir + "/bashrc"), kPrecious); }},
        {.name = "ALinkIsNotFollowed",
         .prepare =
             [](const std::string& dir) {
                 WritePicture(dir + "/real.png", 20, 10, {255, 0, 0, 255});
                 fs::create_symlink(dir + "/real.png", dir + "/link.png");
                 return dir + "/link.png";
             },
         .reason = "not a regular file, so it is not replaced",
         .check =
             [](const std::string& dir) {
                 EXPECT_TRUE(fs::is_symlink(dir + "/link.png"));
                 EXPECT_EQ(LoadPicture(dir + "/real.png")->width, 20);
             }},
        {.name = "AFifoDoesNotBlockTheStage",
         .prepare =
             [](const std::string& dir) {
                 EXPECT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
                 return dir + "/fifo";
             },
         .reason = "not a regular file, so it is not replaced",
         .check = [](const std::string&) {}},
        {.name = "ADeviceIsRefused",
         .prepare = [](const std::string&) { return std::string("/dev/full"); },
         .reason = "not a regular file, so it is not replaced",
         .check = [](const std::string&) {}},
        {.name = "AMissingFolderSaysSo",
         .prepare = [](const std::string& dir) { return dir + "/no/such/folder/x.png"; },
         .reason = "no such file or directory",
         .check = [](const std::string&) {}},
    };
}

class SaveTargetTest : public testing::TestWithParam<SaveTarget> {};

TEST_P(SaveTargetTest, WritesOnlyWhereItMay) {
    StageFixture stage;
    const SaveTarget& target = GetParam();
    std::string dir = stage.Dir() + "/target";
    fs::create_directory(dir);
    std::string path = target.prepare(dir);

    Event save;
    save.Code = kCodeSave;
    save.ImageURI = path;
    stage.Send(save);
    // Records on separate connections may overtake each other: the save is taken first.
    ASSERT_TRUE(stage.WaitForCount("save " + path, 1)) << stage.Stage().Err();
    // Then a cue that must still be carried out.
    Event redraw;
    redraw.Code = kCodeRedraw;
    stage.Send(redraw);
    ASSERT_TRUE(stage.Stage().WaitForOut("redraw")) << stage.Stage().Out();

    if (target.reason.empty()) {
        EXPECT_EQ(stage.Stage().Out(), "redraw");
    } else {
        EXPECT_EQ(stage.Stage().Out(), "Saving " + path + " failed: " + target.reason + "redraw");
    }
    target.check(dir);
    // No temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    EXPECT_EQ(stage.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Save, SaveTargetTest, testing::ValuesIn(targets()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra::test
