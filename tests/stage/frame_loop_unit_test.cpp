// The frame loop on SDL's invisible dummy video driver with the software renderer, fed
// records queued before it runs, as the splash is: what it carries out and what it paints.

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "stage/events.h"
#include "stage/frame_loop.h"
#include "stage/window.h"

namespace lumra {
namespace {

constexpr uint32_t kGreen = 0xff00ff00, kYellow = 0xffffff00, kNavy = 0xff000040;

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

}  // namespace
}  // namespace lumra
