// The frame loop on SDL's invisible dummy video driver with the software renderer, fed
// records queued before it runs, as the splash is: what it carries out and what it paints; and
// with the loader reading pictures through a decoder that waits until the test lets it go.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "media/loader.h"
#include "prop/sdl_ptrs.h"
#include "stage/events.h"
#include "stage/frame_loop.h"
#include "stage/window.h"
#include "tests/support/colours.h"
#include "web/frames.h"

namespace lumra {
namespace {

using namespace test::argb;

class FrameLoopTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        Result<StageWindow> made = createWindowAndRenderer();
        ASSERT_TRUE(made) << made.error().text;
        window = std::move(*made);
        generator.SetWindowID(SDL_GetWindowID(window.window.get()));
    }
    void TearDown() override {
        window = {};
        SDL_Quit();
    }

    // Pixels of `colour` in row `y` of the last frame.
    int countInRow(int y, uint32_t colour) {
        std::vector<uint32_t> row(800);
        SDL_Rect area{0, y, 800, 1};
        EXPECT_EQ(SDL_RenderReadPixels(window.renderer.get(), &area, SDL_PIXELFORMAT_ARGB8888,
                                       row.data(), 800 * 4),
                  0)
            << SDL_GetError();
        int count = 0;
        for (uint32_t pixel : row) count += pixel == colour ? 1 : 0;
        return count;
    }

    StageWindow window;
    EventGenerator generator;
};

Event line(int y, const char* colour) {
    Event event;
    event.Code = kCodeNone;
    event.Points = {100, y, 700, y};
    event.FontColor = colour;
    return event;
}

// A quit followed in the same round by other records: they are still carried out, in order,
// and the last frame before the loop ends shows them.
TEST_F(FrameLoopTest, RecordsBehindAQuitAreCarriedOutAndPaintedOnce) {
    Event quit;
    quit.Code = kCodeQuit;
    Event clear;
    clear.Code = kCodeClear;
    clear.BgColor = "000040";
    generator.Acts().Push(line(300, "00ff00"));
    generator.Acts().Push(quit);
    generator.Acts().Push(clear);
    generator.Acts().Push(line(200, "ffff00"));

    run(window.window.get(), window.renderer.get(), generator);  // returns: the quit was seen

    EXPECT_EQ(countInRow(200, kYellow), 601) << "the line sent after the quit";
    EXPECT_EQ(countInRow(300, kGreen), 0) << "cleared by the clear sent after the quit";
    EXPECT_EQ(countInRow(300, kNavy), 800) << "the clear's background";
    EXPECT_FALSE(generator.Acts().Take()) << "every record was taken";
}

constexpr auto kPatience = std::chrono::seconds(30);  // only spent when a test fails

// A picture decoder that blocks until let go, as a read on a mount that does not answer (or, for
// "/decoding.png", a decode that takes its time): the picture it then gives is a red canvas.
// Other paths are decoded as usual.
class HeldDecoder {
public:
    Result<DecodedPicture> operator()(const std::string& path, const PictureFit& fit,
                                      const DecodeGate& gate) {
        if (path != "/slow.png" && path != "/hung.png" && path != "/decoding.png")
            return DecodePicture(path, fit, gate);
        // "/decoding.png" blocks inside its decode, which is never taken for hung.
        if (path == "/decoding.png" && !gate(1)) return Failure("no room to decode");
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        lock.unlock();
        SDL_Surface* surface =
            SDL_CreateRGBSurfaceWithFormat(0, fit.fitW, fit.fitH, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_FillRect(surface, nullptr, kRed);
        return DecodedPicture{std::shared_ptr<SDL_Surface>(surface, SDL_FreeSurface), fit.fitW,
                              fit.fitH, true};
    }
    bool WaitUntilEntered() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return entered; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Waits until `done` holds, looking every few milliseconds; false after kPatience.
bool await(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Event picture(const char* path) {
    Event event;
    event.Code = kCodeNone;
    event.ImageURI = path;
    event.Position = "center";
    return event;
}

class LoaderLoopTest : public FrameLoopTest {
protected:
    void SetUp() override {
        FrameLoopTest::SetUp();
        // SDL shares one pixel format object among the surfaces of a format, through a lock of
        // its own that ThreadSanitizer does not see: made here first, it is the main thread's,
        // as the window's formats are on the stage.
        format.reset(SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888));
        // The reading threads hold the decoder as long as they need it, as the loader's own.
        loader = std::make_unique<Loader>(
            [this] { generator.Acts().Wake(); },
            [held = decoder](const std::string& path, const PictureFit& fit,
                             const DecodeGate& gate) { return (*held)(path, fit, gate); });
        loader->SetFit(FitFor(window.renderer.get(), 800, 600));
        generator.Acts().SetPreparer([this](const Event& event) -> std::shared_ptr<Preparation> {
            return loader->Start(event);
        });
    }
    void TearDown() override {
        decoder->Release();
        EXPECT_TRUE(await([&] { return !loader->Busy(); })) << "the reads end once let go";
        loader.reset();
        format.reset();
        // SDL stays up: the reading threads are never joined and may still be ending, and
        // SDL_Quit frees what SDL keeps for the threads that called it.
        window = {};
    }
    void quit() {
        Event event;
        event.Code = kCodeQuit;
        generator.Acts().Push(event);
    }
    bool queueEmpty() { return !generator.Acts().Peek(); }

    SDLPixelFormatUniquePtr format;
    std::shared_ptr<HeldDecoder> decoder = std::make_shared<HeldDecoder>();
    std::unique_ptr<Loader> loader;
};

// While a picture is being read the window goes on painting a pulse, and the records after
// the picture wait for it: the line sent after it is painted on top of it.
TEST_F(LoaderLoopTest, PaintingGoesOnWhileAPictureIsReadAndOrderIsKept) {
    Event pulse = line(100, "00ff00");
    pulse.Code = kCodePulse;
    pulse.Delay = 60;
    generator.Acts().Push(pulse);
    generator.Acts().Push(picture("/slow.png"));
    generator.Acts().Push(line(200, "ffff00"));
    web::ViewFrames frames([] {});
    bool painted = false, carriedOut = false;
    std::thread test([&] {
        if (decoder->WaitUntilEntered()) {
            uint64_t before = frames.PaintedNumber();
            painted = await([&] { return frames.PaintedNumber() >= before + 3; });
        }
        decoder->Release();
        carriedOut = await([&] { return queueEmpty(); });
        quit();
    });
    run(window.window.get(), window.renderer.get(), generator, &frames, loader.get());
    test.join();

    EXPECT_TRUE(painted) << "frames were painted while the picture was read";
    EXPECT_TRUE(carriedOut);
    EXPECT_EQ(countInRow(300, kRed), 800) << "the picture";
    EXPECT_EQ(countInRow(200, kYellow), 601) << "the line sent after it, on top of it";
}

// Standby moved on while both reading threads are busy: of the reads ahead asked for meanwhile,
// only the last is made; the older ones, not begun, are dropped.
TEST_F(LoaderLoopTest, OnlyTheNewestReadAheadWaits) {
    std::shared_ptr<PreparedMedia> slow = loader->Start(picture("/slow.png"));
    std::shared_ptr<PreparedMedia> hung = loader->Start(picture("/hung.png"));
    ASSERT_TRUE(decoder->WaitUntilEntered());
    std::mutex mutex;
    std::vector<std::string> made;
    for (const char* path : {"/ahead1.png", "/ahead2.png", "/ahead3.png"})
        loader->Prepare(picture(path), [&mutex, &made, path] {
            std::lock_guard lock(mutex);
            made.push_back(path);
        });
    decoder->Release();
    EXPECT_TRUE(await([&] { return !loader->Busy(); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(made, std::vector<std::string>{"/ahead3.png"});
}

// A read that does not end holds the records after it for Loader::kMaxHold at least, and then
// no longer: they go on, and it is dropped with one log line when its read ends, never shown.
TEST_F(LoaderLoopTest, AHungReadIsPassedAfterTheHoldAndNeverShown) {
    std::mutex logMutex;
    std::vector<std::string> logged;
    LogCapture capture([&](std::string_view text) {
        std::lock_guard lock(logMutex);
        logged.emplace_back(text);
    });
    auto droppedLines = [&] {
        std::lock_guard lock(logMutex);
        return std::count_if(logged.begin(), logged.end(), [](const std::string& text) {
            return text.starts_with("Dropped the cue of \"/hung.png\"");
        });
    };
    auto start = std::chrono::steady_clock::now();
    generator.Acts().Push(picture("/hung.png"));
    generator.Acts().Push(line(200, "ffff00"));
    std::chrono::steady_clock::duration held{};
    bool passed = false, dropped = false;
    std::thread test([&] {
        passed = await([&] { return queueEmpty(); });
        held = std::chrono::steady_clock::now() - start;
        decoder->Release();
        dropped = await([&] { return droppedLines() == 1; });
        quit();
    });
    run(window.window.get(), window.renderer.get(), generator, nullptr, loader.get());
    test.join();

    EXPECT_TRUE(passed) << "the records after the hung read went on";
    EXPECT_GE(held, Loader::kMaxHold) << "they waited for the read first";
    EXPECT_TRUE(dropped) << "one line when the read ended";
    EXPECT_EQ(droppedLines(), 1);
    EXPECT_EQ(countInRow(200, kYellow), 601) << "the line sent after the picture";
    EXPECT_EQ(countInRow(300, kRed), 0) << "the picture is never shown";
}

// A quit in the queue ends a hold at once: the loop ends without waiting for the read, and what
// follows the quit is still carried out.
TEST_F(LoaderLoopTest, AQuitEndsAHoldAtOnce) {
    generator.Acts().Push(picture("/decoding.png"));
    Event end;
    end.Code = kCodeQuit;
    generator.Acts().Push(end);
    generator.Acts().Push(line(200, "ffff00"));
    ASSERT_TRUE(decoder->WaitUntilEntered());

    // The decode is never taken for hung: a hold would last as long as it, and the loop would
    // not return.
    run(window.window.get(), window.renderer.get(), generator, nullptr, loader.get());

    EXPECT_TRUE(loader->Busy()) << "the read was not waited for";
    EXPECT_EQ(countInRow(200, kYellow), 601);
    EXPECT_EQ(countInRow(300, kRed), 0);
}

}  // namespace
}  // namespace lumra
