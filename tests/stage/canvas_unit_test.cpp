// The canvas with the software renderer and no window: drawn straight at the layout's size,
// otherwise offscreen and scaled onto the output between black bars, and read back unscaled.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "stage/canvas.h"
#include "stage/screen.h"
#include "tests/support/colours.h"

namespace lumra {
namespace {

constexpr uint32_t kFormat = SDL_PIXELFORMAT_ARGB8888;
using namespace test::argb;

uint32_t pixelAt(const SDL_Surface& surface, int x, int y) {
    return static_cast<const uint32_t*>(surface.pixels)[y * surface.pitch / 4 + x];
}

struct CanvasCase {
    std::string name;
    int outputWidth, outputHeight;
    bool offscreen;
    SDL_Rect fitted;  // where the canvas shows on the output
};

void PrintTo(const CanvasCase& c, std::ostream* out) {
    *out << c.name;
}

class CanvasTest : public testing::TestWithParam<CanvasCase> {};

TEST_P(CanvasTest, ScalesOntoBlackBarsAndReadsTheCanvas) {
    const CanvasCase& c = GetParam();
    SDLSurfaceUniquePtr output(
        SDL_CreateRGBSurfaceWithFormat(0, c.outputWidth, c.outputHeight, 32, kFormat));
    ASSERT_TRUE(output);
    // Whatever was on the output before: it must not show through the bars.
    SDL_FillRect(output.get(), nullptr, kMagenta);
    SDLRendererUniquePtr renderer(SDL_CreateSoftwareRenderer(output.get()));
    ASSERT_TRUE(renderer) << SDL_GetError();

    Canvas canvas;
    canvas.Begin(renderer.get(), kCanvasWidth, kCanvasHeight);
    EXPECT_EQ(canvas.Offscreen(), c.offscreen);
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0x40, 255);
    SDL_RenderClear(renderer.get());
    SDL_SetRenderDrawColor(renderer.get(), 255, 0, 0, 255);
    SDL_Rect red{100, 100, 200, 100};
    SDL_RenderFillRect(renderer.get(), &red);
    canvas.Show(renderer.get());

    // On the output: black outside the fitted rectangle, the canvas scaled inside it.
    int wrongBars = 0;
    for (int y = 0; y < c.outputHeight; ++y)
        for (int x = 0; x < c.outputWidth; ++x) {
            SDL_Point point{x, y};
            if (!SDL_PointInRect(&point, &c.fitted) && pixelAt(*output, x, y) != kBlack)
                ++wrongBars;
        }
    EXPECT_EQ(wrongBars, 0);
    auto onOutput = [&](int cx, int cy) {
        return pixelAt(*output, c.fitted.x + cx * c.fitted.w / kCanvasWidth,
                       c.fitted.y + cy * c.fitted.h / kCanvasHeight);
    };
    EXPECT_EQ(onOutput(200, 150), kRed);
    EXPECT_EQ(onOutput(600, 400), kNavy);
    EXPECT_EQ(onOutput(5, 5), kNavy);
    EXPECT_EQ(onOutput(795, 595), kNavy);

    // Read back: the 800 x 600 canvas itself, whatever the output's size.
    std::vector<uint32_t> pixels(kCanvasWidth * kCanvasHeight);
    SDL_Rect all{0, 0, kCanvasWidth, kCanvasHeight};
    ASSERT_EQ(canvas.Read(renderer.get(), all, kFormat, pixels.data(), kCanvasWidth * 4), 0)
        << SDL_GetError();
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kRed), 200 * 100);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), kNavy),
              kCanvasWidth * kCanvasHeight - 200 * 100);
    EXPECT_EQ(pixels[150 * kCanvasWidth + 150], kRed);
}

const CanvasCase canvasCases[] = {
    {"same_size_drawn_straight", 800, 600, false, {0, 0, 800, 600}},
    {"wide_bars_left_and_right", 1920, 1080, true, {240, 0, 1440, 1080}},
    {"tall_bars_above_and_below", 1280, 1024, true, {0, 32, 1280, 960}},
    {"double", 1600, 1200, true, {0, 0, 1600, 1200}},
    {"smaller_output", 400, 300, true, {0, 0, 400, 300}},
};
INSTANTIATE_TEST_SUITE_P(Outputs, CanvasTest, testing::ValuesIn(canvasCases),
                         [](const auto& info) { return info.param.name; });

// From full screen back to a window of the layout's size: drawn straight again, and what is
// read is what was last painted.
TEST(CanvasModeTest, BackToStraightDrawingWhenTheOutputMatches) {
    SDLSurfaceUniquePtr wide(SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, kFormat));
    SDLSurfaceUniquePtr window(SDL_CreateRGBSurfaceWithFormat(0, 800, 600, 32, kFormat));
    ASSERT_TRUE(wide && window);
    SDLRendererUniquePtr renderer(SDL_CreateSoftwareRenderer(wide.get()));
    ASSERT_TRUE(renderer);
    Canvas canvas;
    canvas.Begin(renderer.get(), 800, 600);
    EXPECT_TRUE(canvas.Offscreen());
    canvas.Show(renderer.get());
    // A layout of the output's own size (a window the window manager made 1920 x 1080).
    canvas.Begin(renderer.get(), 1920, 1080);
    EXPECT_FALSE(canvas.Offscreen());
    SDL_SetRenderDrawColor(renderer.get(), 255, 0, 0, 255);
    SDL_RenderClear(renderer.get());
    canvas.Show(renderer.get());
    uint32_t pixel = 0;
    SDL_Rect corner{1919, 1079, 1, 1};
    ASSERT_EQ(canvas.Read(renderer.get(), corner, kFormat, &pixel, 4), 0);
    EXPECT_EQ(pixel, kRed);
}

}  // namespace
}  // namespace lumra
