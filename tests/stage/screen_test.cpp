// Full screen and the choice of display, seen from outside: the X window, a screenshot of the
// whole screen, the pictures the save command writes, the mouse cursor, F11.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include "tests/support/colours.h"
#include "tests/support/display.h"
#include "tests/support/stage.h"

namespace lumra::test {
namespace {

// The same cues in every mode: a background, a picture, a text and a line, no status bar.
Picture showCues(StageFixture& stage) {
    stage.Client({"--bgc", ColourText(kNavy)}, "clear");
    stage.Client({}, "hide");
    stage.SaveUntil([](const Picture& p) { return p.Count(kNavy) == p.width * p.height; });
    std::string image = stage.Dir() + "/blue.png";
    WritePicture(image, 40, 30, kBlue);
    stage.Client({"-i", image, "-x", "10", "-y", "20"});
    stage.Client({"-t", "MMM", "-f", "FreeSans", "--fs", "60", "--fc", "00ff00", "-p", "center"});
    stage.Client({"--points", "100,500,700,500", "--fc", "ffff00"});
    return stage.SaveUntil([](const Picture& p) {
        return p.Count(kBlue) == 40 * 30 && p.Count(kGreen) > 200 && p.Count(kYellow) >= 600;
    });
}

int channelDistance(SDL_Color a, SDL_Color b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// How far `screen` is from `canvas` scaled into `fitted` on black bars: the pixels that are
// wrong, and how many inside `fitted` could be checked at all. At a whole scale every pixel is
// the canvas pixel it covers; otherwise smoothing blends neighbours, so a pixel is checked
// where the canvas is of one colour all around the pixel it samples.
struct Comparison {
    int wrongBars = 0;
    int wrongInside = 0;
    int checkedInside = 0;
};

Comparison compareScaled(const Picture& screen, const Picture& canvas, SDL_Rect fitted,
                         bool whole) {
    Comparison result;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            SDL_Point point{x, y};
            if (!SDL_PointInRect(&point, &fitted)) {
                if (!SameColour(screen.At(x, y), kBlack)) ++result.wrongBars;
                continue;
            }
            // The canvas pixel under the centre of this screen pixel.
            int cx = ((x - fitted.x) * 2 + 1) * canvas.width / (2 * fitted.w);
            int cy = ((y - fitted.y) * 2 + 1) * canvas.height / (2 * fitted.h);
            SDL_Color expected = canvas.At(cx, cy);
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform && !whole; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx) {
                    int nx = std::clamp(cx + dx, 0, canvas.width - 1);
                    int ny = std::clamp(cy + dy, 0, canvas.height - 1);
                    uniform = SameColour(canvas.At(nx, ny), expected);
                }
            if (!uniform) continue;
            ++result.checkedInside;
            if (channelDistance(screen.At(x, y), expected) > (whole ? 0 : 1)) ++result.wrongInside;
        }
    return result;
}

struct FitCase {
    std::string name;
    int width, height;                     // the screen
    std::vector<std::string> environment;  // besides DISPLAY and LUMRA_FULLSCREEN=1
    SDL_Rect fitted;                       // where the canvas must show, worked out by hand
    bool whole;                            // a whole scale: every pixel exact
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

class FullScreenTest : public testing::TestWithParam<FitCase> {};

TEST_P(FullScreenTest, CanvasScaledOnBlackBarsAndSavedUnscaled) {
    const FitCase& c = GetParam();
    OwnDisplay display(c.width, c.height);
    ASSERT_TRUE(display.Ready());
    std::vector<std::string> environment = c.environment;
    environment.push_back(display.Variable());

    Picture windowed;
    {
        StageFixture stage({}, environment);
        windowed = showCues(stage);
        ASSERT_EQ(windowed.width, 800);
        ASSERT_EQ(windowed.height, 600);
        EXPECT_EQ(stage.Quit(), 0);
    }

    environment.push_back("LUMRA_FULLSCREEN=1");
    StageFixture stage({}, environment);
    std::optional<std::string> window = display.FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    Picture saved = showCues(stage);
    std::optional<WindowGeometry> geometry = display.Geometry(*window);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 0);
    EXPECT_EQ(geometry->y, 0);
    EXPECT_EQ(geometry->width, c.width);
    EXPECT_EQ(geometry->height, c.height);

    // The save is the canvas, pixel for pixel what the window shows.
    ASSERT_EQ(saved.width, 800);
    ASSERT_EQ(saved.height, 600);
    int different = 0;
    for (size_t i = 0; i < saved.pixels.size(); ++i)
        if (!SameColour(saved.pixels[i], windowed.pixels[i])) ++different;
    EXPECT_EQ(different, 0);

    // The screen shows the canvas scaled into the fitted rectangle, black around it. The last
    // frame may reach the screen a moment after the save: look again until it shows.
    Comparison comparison;
    std::optional<Picture> screen;
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(15));
    do {
        screen = display.Screenshot(stage.Dir() + "/screen.png");
        ASSERT_TRUE(screen);
        ASSERT_EQ(screen->width, c.width);
        ASSERT_EQ(screen->height, c.height);
        comparison = compareScaled(*screen, saved, c.fitted, c.whole);
    } while ((comparison.wrongBars != 0 || comparison.wrongInside != 0) &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(comparison.wrongBars, 0);
    EXPECT_EQ(comparison.wrongInside, 0);
    EXPECT_GT(comparison.checkedInside, c.fitted.w * c.fitted.h * 9 / 10);
    // Blues between the navy background and the blue picture exist only where the picture's
    // edges were smoothed: never on the canvas, and on the screen only at an uneven scale.
    auto edgeBlue = [](SDL_Color p) { return p.r == 0 && p.g == 0 && p.b > 0x40 && p.b < 0xff; };
    ASSERT_EQ(saved.CountIf(edgeBlue, {0, 0, 800, 600}), 0);
    int smoothed = screen->CountIf(edgeBlue, c.fitted);
    if (c.whole)
        EXPECT_EQ(smoothed, 0) << "sharp edges at a whole scale";
    else
        EXPECT_GT(smoothed, 0) << "smooth edges at an uneven scale";

    // No cursor over the full-screen stage.
    ASSERT_TRUE(display.MovePointer(c.width / 2, c.height / 2));
    EXPECT_EQ(display.VisibleCursorPixels(), 0);
    EXPECT_EQ(stage.Quit(), 0);
}

const FitCase fitCases[] = {
    {.name = "wide_smooth",
     .width = 1920,
     .height = 1080,
     .environment = {},
     .fitted = {240, 0, 1440, 1080},
     .whole = false},
    {.name = "wide_smooth_software",
     .width = 1920,
     .height = 1080,
     .environment = {"SDL_RENDER_DRIVER=software"},
     .fitted = {240, 0, 1440, 1080},
     .whole = false},
    {.name = "four_by_three_double_sharp",
     .width = 1600,
     .height = 1200,
     .environment = {"LUMRA_DISPLAY=0"},
     .fitted = {0, 0, 1600, 1200},
     .whole = true},
    {.name = "four_by_three_double_sharp_software",
     .width = 1600,
     .height = 1200,
     .environment = {"LUMRA_DISPLAY=0", "SDL_RENDER_DRIVER=software"},
     .fitted = {0, 0, 1600, 1200},
     .whole = true},
    {.name = "five_by_four_bars_above_and_below",
     .width = 1280,
     .height = 1024,
     .environment = {},
     .fitted = {0, 32, 1280, 960},
     .whole = false},
};
INSTANTIATE_TEST_SUITE_P(Screens, FullScreenTest, testing::ValuesIn(fitCases),
                         [](const auto& info) { return info.param.name; });

// Polls the X server until the window has the wanted geometry.
bool waitForGeometry(OwnDisplay& display, const std::string& window, int width, int height) {
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(15));
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<WindowGeometry> geometry = display.Geometry(window);
        if (geometry && geometry->width == width && geometry->height == height) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Polls until the cursor shown at x, y is visible or hidden as wanted.
bool waitForCursor(OwnDisplay& display, int x, int y, bool visible) {
    auto deadline = std::chrono::steady_clock::now() + Patient(std::chrono::seconds(15));
    while (std::chrono::steady_clock::now() < deadline) {
        display.MovePointer(x, y);
        std::optional<int> pixels = display.VisibleCursorPixels();
        if (pixels && (*pixels > 0) == visible) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(FullScreenKeyTest, F11SwitchesBothWaysAndCtrlQStillQuits) {
    OwnDisplay display(1024, 768);
    ASSERT_TRUE(display.Ready());
    StageFixture stage({}, {display.Variable()});
    std::optional<std::string> window = display.FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForGeometry(display, *window, 800, 600));
    std::optional<WindowGeometry> windowed = display.Geometry(*window);
    ASSERT_TRUE(windowed);
    int centreX = windowed->x + 400, centreY = windowed->y + 300;
    EXPECT_TRUE(waitForCursor(display, centreX, centreY, true)) << "the window shows a cursor";

    ASSERT_TRUE(display.PressKeys(*window, "F11"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Full screen on"));
    EXPECT_TRUE(waitForGeometry(display, *window, 1024, 768));
    EXPECT_TRUE(waitForCursor(display, 512, 384, false)) << "full screen hides the cursor";
    Picture full = stage.SaveUntil([](const Picture& p) { return p.width == 800; });
    EXPECT_EQ(full.height, 600);

    ASSERT_TRUE(display.PressKeys(*window, "F11"));
    ASSERT_TRUE(stage.Stage().WaitForErr("Full screen off"));
    EXPECT_TRUE(waitForGeometry(display, *window, 800, 600));
    windowed = display.Geometry(*window);
    ASSERT_TRUE(windowed);
    EXPECT_TRUE(waitForCursor(display, windowed->x + 400, windowed->y + 300, true))
        << "the cursor is back over the window";
    Picture back = stage.Save();
    EXPECT_EQ(back.width, 800);
    EXPECT_EQ(back.height, 600);

    ASSERT_TRUE(display.PressKeys(*window, "F11"));
    ASSERT_TRUE(stage.WaitForCount("Full screen on", 2));
    // The window may be gone before the keys' releases are sent, so the stage's status, not
    // xdotool's, tells.
    display.PressKeys(*window, "ctrl+q");
    EXPECT_EQ(stage.Stage().Wait(), 0);
}

// With a display chosen, the window opens centred on it. SDL sees one display under Xvfb, so
// it is display 0, where SDL would centre a window of its own accord too: this guards the
// chosen path's placement (a window put at the display's corner or off it fails); the
// arithmetic for other displays is unit-tested.
TEST(DisplayChoiceTest, WindowOpensCentredOnTheChosenDisplay) {
    OwnDisplay display(1920, 1080);
    ASSERT_TRUE(display.Ready());
    StageFixture stage({}, {display.Variable(), "LUMRA_DISPLAY=0"});
    std::optional<std::string> window = display.FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitForGeometry(display, *window, 800, 600));
    std::optional<WindowGeometry> geometry = display.Geometry(*window);
    ASSERT_TRUE(geometry);
    // (1920 - 800) / 2 and (1080 - 600) / 2, give or take the window manager's frame.
    EXPECT_NEAR(geometry->x, 560, 10);
    EXPECT_NEAR(geometry->y, 240, 40);
    EXPECT_EQ(stage.Save().width, 800);
    EXPECT_EQ(stage.Quit(), 0);
}

// A window manager that is still starting may drop the request to map the stage's window, and
// SDL alone waits for the map without end. The stage asks again until the window shows.
TEST(WindowManagerRaceTest, ADroppedMapRequestIsMadeAgain) {
    OwnDisplay display(1024, 768, WindowManager::Bare);
    ASSERT_TRUE(display.Ready());
    DroppingWindowManager manager(display.Name(), 1);
    ASSERT_TRUE(manager.Ready());
    StageFixture stage({}, {display.Variable(), "LUMRA_FULLSCREEN=1"});
    EXPECT_EQ(stage.Save().width, 800);
    // The dropped one and the one asked again (SDL may map once more for full screen).
    EXPECT_GE(manager.MapRequests(), 2);
    EXPECT_EQ(stage.Quit(), 0);
}

// A manager that never shows the window: the stage gives up after its stated time, with a text
// and status 1, instead of hanging.
TEST(WindowManagerRaceTest, AWindowNeverShownEndsTheStartWithStatusOne) {
    OwnDisplay display(1024, 768, WindowManager::Bare);
    ASSERT_TRUE(display.Ready());
    DroppingWindowManager manager(display.Name(), std::numeric_limits<int>::max());
    ASSERT_TRUE(manager.Ready());
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    RunResult result = display.RunOn(
        {"/usr/bin/env", "LUMRA_FULLSCREEN=1", LumraPath(), "--start", "--bind", bind});
    EXPECT_EQ(result.status, 1);
    const std::string expected = "The window manager did not show the window within 10 seconds\n";
    ASSERT_GE(result.err.size(), expected.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected);
    EXPECT_EQ(result.err.find("GetImage"), std::string::npos) << "no splash without a window";
    // Asked again every half second.
    EXPECT_GE(manager.MapRequests(), 10);
}

struct RefusalCase {
    std::string name;
    std::vector<std::string> environment;
    std::string text;  // the last line on standard error
    bool listened;     // whether the stage got as far as listening
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class ScreenRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The suite's display has one screen, display 0.
TEST_P(ScreenRefusalTest, TextAndStatusOneWithoutAWindow) {
    const RefusalCase& c = GetParam();
    std::string bind = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    std::vector<std::string> args{"/usr/bin/env"};
    args.insert(args.end(), c.environment.begin(), c.environment.end());
    args.insert(args.end(), {LumraPath(), "--start", "--bind", bind});
    RunResult result = test::Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    std::string expected = c.text + "\n";
    if (c.listened) {
        EXPECT_NE(result.err.find("Listening for commands on " + bind + "\n"), std::string::npos)
            << result.err;
        ASSERT_GE(result.err.size(), expected.size());
        EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected);
    } else {
        EXPECT_EQ(result.err, expected);
    }
    // The splash is shown only once the window is there.
    EXPECT_EQ(result.err.find("GetImage"), std::string::npos);
}

const RefusalCase refusalCases[] = {
    {.name = "full_screen_maybe",
     .environment = {"LUMRA_FULLSCREEN=maybe"},
     .text = "LUMRA_FULLSCREEN=\"maybe\" is not one of 1, true, 0 or false",
     .listened = false},
    {.name = "display_word",
     .environment = {"LUMRA_FULLSCREEN=1", "LUMRA_DISPLAY=second"},
     .text = "LUMRA_DISPLAY=\"second\" is not a display index from 0 to 255",
     .listened = false},
    {.name = "display_past_the_last",
     .environment = {"LUMRA_DISPLAY=1"},
     .text = "LUMRA_DISPLAY=\"1\": no such display; the displays are numbered 0 to 0",
     .listened = true},
    {.name = "display_past_the_last_full_screen",
     .environment = {"LUMRA_FULLSCREEN=true", "LUMRA_DISPLAY=9"},
     .text = "LUMRA_DISPLAY=\"9\": no such display; the displays are numbered 0 to 0",
     .listened = true},
};
INSTANTIATE_TEST_SUITE_P(Values, ScreenRefusalTest, testing::ValuesIn(refusalCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra::test
