// Starting and ending the stage: quiet mode, no display, records that arrive while it quits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "event/stream.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// The end of a long text, for failure messages; all of a short one.
std::string lastPart(const std::string& text, size_t size) {
    return text.size() <= size ? text : text.substr(text.size() - size);
}

// Waits until something accepts connections on `bind`.
bool waitUntilListening(const std::string& bind, Process& stage) {
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < deadline && stage.Running()) {
        try {
            close(Connect(bind));
            return true;
        } catch (const std::exception&) {
            // Not listening yet: nothing is logged in quiet mode, so there is no line to await.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

TEST(LifecycleTest, QuietStageLogsNothingButStillPrints) {
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    Process stage({LumraPath(), "-q", "--start", "--bind", bind});
    ASSERT_TRUE(waitUntilListening(bind, stage)) << stage.Err();
    Event redraw;
    redraw.Code = kCodeRedraw;
    std::vector<uint8_t> bytes = EncodeEvent(redraw).value();
    int fd = Connect(bind);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    close(fd);
    ASSERT_TRUE(stage.WaitForOut("redraw"));
    EXPECT_EQ(test::Run({LumraPath(), "--bind", bind, "quit"}).status, 0);
    EXPECT_EQ(stage.Wait(), 0);
    EXPECT_EQ(stage.Out(), "redraw");
    EXPECT_EQ(stage.Err(), "") << "the stage's log goes through the executable's silenced logger";
}

TEST(LifecycleTest, NoDisplayFailsWithStatusOne) {
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    RunResult result = test::Run({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                  "SDL_VIDEODRIVER=x11", LumraPath(), "--start", "--bind", bind});
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = result.err.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(result.err.substr(start, end - start));
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(StripLogPrefix(lines[0]), "Listening for commands on " + bind);
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[1].find("GetImage"), std::string::npos);
}

// A record sent the moment the stage listens is carried out after the splash, not under it:
// a show that starts with a clear must not keep the splash on screen.
TEST(LifecycleTest, RecordSentAtOnceIsCarriedOutAfterTheSplash) {
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    Process stage({LumraPath(), "--start", "--bind", bind});
    ASSERT_TRUE(stage.WaitForErr("Listening for commands on " + bind)) << stage.Err();
    // Written at once on a raw connection: a client process would take long enough to start
    // that the stage could be past its start-up by then.
    Event clear;
    clear.Code = kCodeClear;
    clear.BgColor = "000000";
    std::vector<uint8_t> bytes = EncodeEvent(clear).value();
    int fd = Connect(bind);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);

    char pattern[] = "/tmp/lumra-early-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::optional<Picture> picture;
    const SDL_Color black{0, 0, 0, 255};
    // Save until a picture shows the cleared background (the clear has been painted).
    for (int attempt = 0; attempt < 100 && !(picture && SameColour(picture->At(5, 5), black));
         ++attempt) {
        std::string path = std::string(pattern) + "/" + std::to_string(attempt) + ".png";
        ASSERT_EQ(test::Run({LumraPath(), "-i", path, "--bind", bind, "save"}).status, 0);
        auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(10));
        while (!(picture = LoadPicture(path)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polls for the file
    }
    std::filesystem::remove_all(pattern);
    ASSERT_TRUE(picture && SameColour(picture->At(5, 5), black));
    // No splash above the status bar.
    EXPECT_EQ(picture->Count({255, 0, 0, 255}, {0, 0, 800, 600 - 44}), 0);
}

// SDL's invisible fallback window must not pass for a working stage.
TEST(LifecycleTest, InvisibleVideoDriverIsLogged) {
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    Process stage({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                   "SDL_VIDEODRIVER=offscreen", LumraPath(), "--start", "--bind", bind});
    EXPECT_TRUE(
        stage.WaitForErr("No display: the window is on SDL's invisible offscreen video driver"))
        << stage.Err();
}

// The close button's SDL_QUIT is ignored, but the signals that SDL also turns into SDL_QUIT
// must keep ending the stage.
TEST(LifecycleTest, InterruptAndTerminateSignalsEndTheStage) {
    for (int signal : {SIGINT, SIGTERM}) {
        StageFixture stage;
        ASSERT_EQ(kill(stage.Stage().Pid(), signal), 0);
        EXPECT_EQ(stage.Stage().Wait(), 128 + signal) << strsignal(signal);
    }
}

TEST(LifecycleTest, RecordsArrivingWhileItQuitsDoNotChangeTheStatus) {
    StageFixture stage;
    std::atomic<bool> stop = false;
    // Keeps records coming until the stage stops taking them, across its teardown.
    std::thread sender([&] {
        Event event;
        event.Code = kCodeNone;
        event.ImageURI = "/nonexistent/late";
        std::vector<uint8_t> bytes = EncodeEvent(event).value();
        while (!stop) {
            int fd;
            try {
                fd = Connect(stage.Bind());
            } catch (const std::exception&) {
                return;
            }
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            close(fd);
        }
    });
    ASSERT_TRUE(stage.WaitForCount("GetImage: ", 20));
    Event quit;
    quit.Code = kCodeQuit;
    stage.Send(quit);
    int status = stage.Stage().Wait();
    stop = true;
    sender.join();
    EXPECT_EQ(status, 0) << lastPart(stage.Stage().Err(), 500);
}

// The stage prints "redraw" on standard output; a reader that has gone must not end it.
TEST(LifecycleTest, StageOutlivesTheReaderOfItsOutput) {
    StageFixture stage({}, {}, {.closedOut = true});
    Event redraw;
    redraw.Code = kCodeRedraw;
    redraw.ImageURI = "/gone-reader";  // marks its log line; redraw does not read it
    stage.Send(redraw);
    ASSERT_TRUE(stage.Stage().WaitForErr("/gone-reader")) << stage.Stage().Err();
    stage.Save();  // carried out after the redraw, by a stage that is still there
    EXPECT_EQ(stage.Quit(), 0) << lastPart(stage.Stage().Err(), 500);
}

}  // namespace
}  // namespace lumra::test
