// A picture on a mount that does not answer (a FUSE file system whose lookups wait, as a
// network share whose server has gone away): the records after it go on once the hold is over,
// it is dropped with its line when the lookup ends, and a quit ends the stage and its listeners
// while the lookup still waits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "event/net.h"
#include "tests/support/colours.h"
#include "tests/support/stage.h"
#include "tests/support/window.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

// The hung file system, mounted on a folder of its own; unmounted (lazily) at the end.
class HungMount {
public:
    HungMount() {
        char pattern[] = "/tmp/lumra-hung-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        fs::create_directory(dir + "/mnt");
        fs_ = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", LUMRA_HUNG_FS_SCRIPT, dir + "/mnt", dir + "/release"});
    }
    ~HungMount() {
        Release();
        fs_->Kill();
        std::system(("fusermount3 -uz " + dir + "/mnt 2>/dev/null").c_str());
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // Whether the file system is mounted, awaited.
    bool Mounted() {
        struct stat parent {
        }, mount{};
        for (int tries = 0; tries < 2000; ++tries) {
            if (stat(dir.c_str(), &parent) == 0 && stat((dir + "/mnt").c_str(), &mount) == 0 &&
                parent.st_dev != mount.st_dev)
                return true;
            if (!fs_->Running()) return false;
            usleep(10'000);
        }
        return false;
    }
    std::string HungFile() const { return dir + "/mnt/hung.png"; }
    // A file beside the mount, on the ordinary disk.
    std::string Beside(const std::string& name) const { return dir + "/" + name; }
    // Waits until a lookup of the hung file has begun.
    bool LookupWaits() { return fs_->WaitForOut("waiting /hung.png"); }
    // Lets every lookup end (with nothing found).
    void Release() { std::ofstream(dir + "/release") << "go"; }

private:
    std::string dir;
    std::unique_ptr<Process> fs_;
};

bool fuseUsable() {
    return access("/dev/fuse", R_OK | W_OK) == 0 && access("/usr/bin/fusermount3", X_OK) == 0 &&
           Run({"/usr/bin/python3", "-c", "import fusepy"}).status == 0;
}

Event pictureAt(const std::string& path) {
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = path;
    return event;
}

bool refuses(const std::string& bind) {
    try {
        close(Connect(bind));
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

TEST(HungMountTest, RecordsAfterAHungPictureGoOnAndItIsDroppedWithItsLine) {
    // tools/install-deps --test installs fuse3 and python3-fusepy: a missing FUSE is a fault.
    ASSERT_TRUE(fuseUsable()) << "FUSE cannot mount here";
    HungMount mount;
    ASSERT_TRUE(mount.Mounted());
    StageFixture stage;
    stage.Send(pictureAt(mount.HungFile()));
    ASSERT_TRUE(mount.LookupWaits());
    Event line;
    line.Code = kCodeNone;
    line.Points = {0, 300, 799, 300};
    line.FontColor = "ffff00";
    stage.Send(line);
    // Shown while the lookup still waits: the hold ended without it.
    stage.SaveUntil([](const Picture& p) { return p.Count(kYellow, {0, 300, 800, 1}) == 800; });
    EXPECT_EQ(stage.CountLines("Dropped the cue"), 0u) << "its read has not ended yet";
    mount.Release();
    EXPECT_TRUE(stage.WaitForCount("Dropped the cue of \"" + mount.HungFile() + "\"", 1))
        << stage.Stage().Err();
    size_t shown = 0;
    for (const std::string& text : stage.Stage().ErrLines())
        if (text.starts_with("GetImage") && text.find("hung.png") != std::string::npos) ++shown;
    EXPECT_EQ(shown, 0u) << "never carried out\n" << stage.Stage().Err();
    EXPECT_EQ(stage.Quit(), 0);
    EXPECT_EQ(stage.CountLines("Dropped the cue"), 1u);
}

// Text lines naming a picture on the hung mount, more of them than there are threads to parse
// cues: each is answered with an error once its look at the picture is given up, and a text
// line and a show's GO sent after all of them are answered and carried out while they all still
// hang. FUSE is part of what the tests install: without it this fails.
TEST(HungMountTest, HungWordCuesHoldNeitherLaterCuesNorGo) {
    ASSERT_TRUE(fuseUsable()) << "needs /dev/fuse, fuse3 and python3-fusepy (tools/install-deps)";
    HungMount mount;
    ASSERT_TRUE(mount.Mounted());
    std::string show = mount.Beside("show.txt");
    std::ofstream(show) << "-t GO -fc 00ff00 -fs 64 -p center   # The green one\n";
    std::string textBind = FreeTestBind();
    StageFixture stage({}, {"LUMRA_TEXT_BIND=" + textBind, "LUMRA_SHOW=" + show});
    auto say = [](const UniqueFd& connection, const std::string& line) {
        std::string sent = line + "\n";
        ASSERT_EQ(write(connection.Get(), sent.data(), sent.size()),
                  static_cast<ssize_t>(sent.size()));
    };
    auto dial = [&] {
        Result<UniqueFd> connection = Dial(textBind);
        EXPECT_TRUE(connection) << connection.error().text;
        return connection ? std::move(*connection) : UniqueFd();
    };
    std::vector<UniqueFd> hung;
    for (int i = 0; i < 6; ++i) {
        hung.push_back(dial());
        say(hung.back(), "-i " + mount.HungFile() + " -p random");
    }
    ASSERT_TRUE(mount.LookupWaits());
    UniqueFd later = dial();
    auto sent = std::chrono::steady_clock::now();
    say(later, "-t after -fc ffff00 -fs 64 -y 400");
    EXPECT_EQ(ReadAnswerLine(later.Get()).text, "OK\n") << stage.Stage().Err();
    say(later, "go");
    EXPECT_EQ(ReadAnswerLine(later.Get()).text, "OK\n") << stage.Stage().Err();
    // For the record only: a busy machine may take longer.
    RecordProperty("answered_after_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - sent)
                                        .count()));
    stage.SaveUntil([](const Picture& p) { return p.Count(kYellow) > 0 && p.Count(kGreen) > 0; });
    for (const UniqueFd& connection : hung)
        EXPECT_EQ(ReadAnswerLine(connection.Get()).text,
                  "ERR its files did not answer within 500 ms\n");
    mount.Release();
    EXPECT_EQ(stage.Quit(), 0) << stage.Stage().Err();
}

// How the stage is told to end, and the status it then ends with.
struct Ending {
    std::string name;
    std::function<void(StageFixture&)> ask;
    int status;
};

class HungQuitTest : public testing::TestWithParam<Ending> {};

TEST_P(HungQuitTest, EndsTheWindowAndItsListenersWhileALookupWaits) {
    // tools/install-deps --test installs fuse3 and python3-fusepy: a missing FUSE is a fault.
    ASSERT_TRUE(fuseUsable()) << "FUSE cannot mount here";
    HungMount mount;
    ASSERT_TRUE(mount.Mounted());
    std::string textBind = FreeTestBind();
    StageFixture stage({}, {"LUMRA_TEXT_BIND=" + textBind});
    ASSERT_TRUE(FindWindow(stage.Stage().Pid())) << "the window is there to begin with";
    stage.Send(pictureAt(mount.HungFile()));
    ASSERT_TRUE(mount.LookupWaits());
    GetParam().ask(stage);
    // The lookup waits a minute, in the kernel where even SIGKILL does not reach it: the window
    // and the listeners are gone long before (a generous limit, not a timing).
    bool gone = false;
    for (int tries = 0; tries < 300 && !gone; ++tries) {
        gone =
            refuses(stage.Bind()) && refuses(textBind) &&
            test::Run({"/usr/bin/xdotool", "search", "--pid", std::to_string(stage.Stage().Pid())})
                .out.empty();
        if (!gone) usleep(100'000);
    }
    EXPECT_TRUE(gone) << stage.Stage().Err();
    // The process itself ends when the kernel lets its last thread go.
    mount.Release();
    EXPECT_EQ(stage.Stage().Wait(std::chrono::seconds(30)), GetParam().status)
        << stage.Stage().Err();
}

INSTANTIATE_TEST_SUITE_P(HungMount, HungQuitTest,
                         testing::Values(Ending{"AQuitRecord",
                                                [](StageFixture& stage) {
                                                    Event quit;
                                                    quit.Code = kCodeQuit;
                                                    stage.Send(quit);
                                                },
                                                0},
                                         Ending{"Sigterm",
                                                [](StageFixture& stage) {
                                                    kill(stage.Stage().Pid(), SIGTERM);
                                                },
                                                128 + SIGTERM}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra::test
