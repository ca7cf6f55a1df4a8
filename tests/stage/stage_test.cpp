// The stage seen from outside: what its pictures show after records, commands and keys.

#include "tests/support/stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/colours.h"
#include "tests/support/window.h"

namespace lumra::test {
namespace {

constexpr SDL_Color kStartBackground{0x22, 0x22, 0x22, 255};
constexpr SDL_Color kCredit{0xdd, 0xdd, 0xdd, 255};

constexpr int kBarHeight = 44;

// Every pixel of the rectangle has `colour`.
bool filled(const Picture& picture, SDL_Color colour, SDL_Rect area) {
    return picture.Count(colour, area) == area.w * area.h;
}

class StageTest : public testing::Test {
protected:
    // Removes the splash, sets a background and hides the status bar, then waits until a
    // picture shows exactly that.
    void emptyStage(SDL_Color background) {
        stage.Client({"--bgc", ColourText(background)}, "clear");
        stage.Client({}, "hide");
        stage.SaveUntil([&](const Picture& picture) {
            return picture.Count(background) == picture.width * picture.height;
        });
    }

    StageFixture stage;
};

TEST_F(StageTest, FirstPictureShowsSplashAndStatusBar) {
    // The two splash records may be painted in two frames (a slow start, a sanitizer): a save
    // carried out between them shows the title alone. Wait for both.
    Picture picture = stage.SaveUntil([](const Picture& p) {
        return p.Count(kRed) > 0 && p.Count(kCredit, {250, 380, 300, 60}) > 0;
    });
    ASSERT_EQ(picture.width, 800);
    ASSERT_EQ(picture.height, 600);

    // "lumra" in red around the centre, the credit line below it.
    std::optional<SDL_Rect> title = picture.Bounds(kRed);
    ASSERT_TRUE(title);
    EXPECT_GT(picture.Count(kRed, {200, 150, 400, 250}), 1000);
    // The credit line's thin strokes are mostly blended with the background: light greys.
    auto lightGrey = [](SDL_Color p) { return p.r == p.g && p.g == p.b && p.r > 0x60; };
    EXPECT_GT(picture.Count(kCredit, {250, 380, 300, 60}), 0);
    EXPECT_GT(picture.CountIf(lightGrey, {250, 380, 300, 60}), 200);
    EXPECT_EQ(picture.CountIf(lightGrey, {0, 0, 800, 300}), 0);

    // The status bar: the bottom 44 rows are black beside and under its red figures, the row
    // above is the background.
    EXPECT_TRUE(filled(picture, kBlack, {0, 600 - kBarHeight, 8, kBarHeight}));
    EXPECT_TRUE(filled(picture, kBlack, {0, 596, 800, 4}));
    EXPECT_TRUE(filled(picture, kStartBackground, {0, 600 - kBarHeight - 1, 8, 1}));
    auto redOnBlack = [](SDL_Color p) { return p.r > 0x60 && p.g == 0 && p.b == 0; };
    EXPECT_GT(picture.CountIf(redOnBlack, {0, 600 - kBarHeight, 800, kBarHeight}), 300);

    // Each splash record asks for an image in vain; neither came over the network.
    EXPECT_TRUE(stage.WaitForCount("GetImage: ", 2));
    EXPECT_EQ(stage.CountLines("none "), 0u);
    EXPECT_EQ(stage.Quit(), 0);
}

struct PlacementCase {
    std::string name;
    std::vector<std::string> options;  // position and offsets
    // The rectangle in which the text's coloured pixels must lie, and one they must touch.
    SDL_Rect within;
    SDL_Rect touches;
};

void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class PlacementTest : public StageTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, TextLandsWhereItsPositionSays) {
    const PlacementCase& c = GetParam();
    emptyStage(kNavy);
    std::vector<std::string> options{"-t", "MMM", "-f", "FreeSans", "--fs", "60", "--fc", "00ff00"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    stage.Client(options);

    Picture picture = stage.SaveUntil([](const Picture& p) { return p.Count(kGreen) > 200; });
    std::optional<SDL_Rect> ink = picture.Bounds(kGreen);
    ASSERT_TRUE(ink);
    SCOPED_TRACE(testing::Message()
                 << "ink at " << ink->x << "," << ink->y << " " << ink->w << "x" << ink->h);
    EXPECT_TRUE(SDL_HasIntersection(&*ink, &c.touches));
    SDL_Rect joined;
    SDL_UnionRect(&*ink, &c.within, &joined);
    EXPECT_TRUE(SDL_RectEquals(&joined, &c.within));
    EXPECT_EQ(picture.At(2, 2).b, 0x40) << "the background stays";
}

// The text is about 150 x 45 pixels of ink in a rectangle of about 165 x 70.
const PlacementCase placementCases[] = {
    {.name = "absolute",
     .options = {"-x", "100", "-y", "50"},
     .within = {100, 50, 180, 80},
     .touches = {100, 50, 20, 40}},
    {.name = "center",
     .options = {"-p", "center"},
     .within = {300, 250, 200, 100},
     .touches = {395, 295, 10, 10}},
    {.name = "center_with_offsets",
     .options = {"-p", "center", "-x", "-45", "-y", "105"},
     .within = {255, 355, 200, 100},
     .touches = {350, 400, 10, 10}},
    {.name = "right",
     .options = {"-p", "right", "-x", "-10", "-y", "20"},
     .within = {600, 20, 190, 80},
     .touches = {770, 30, 20, 40}},
    {.name = "bottom",
     .options = {"-p", "bottom", "-x", "30"},
     .within = {30, 510, 180, 90},
     .touches = {30, 540, 20, 40}},
};
INSTANTIATE_TEST_SUITE_P(Positions, PlacementTest, testing::ValuesIn(placementCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(StageTest, ClearSetsTheBackgroundAndHideRemovesTheStrip) {
    stage.Client({"--bgc", "000040"}, "clear");
    Picture cleared =
        stage.SaveUntil([](const Picture& p) { return SameColour(p.At(2, 2), kNavy); });
    EXPECT_EQ(cleared.Count(kRed, {0, 0, 800, 600 - kBarHeight}), 0) << "the splash is gone";
    EXPECT_TRUE(filled(cleared, kBlack, {0, 600 - kBarHeight, 8, kBarHeight}))
        << "clear leaves the status bar";

    stage.Client({}, "hide");
    Picture hidden = stage.SaveUntil([](const Picture& p) { return p.Count(kBlack) == 0; });
    EXPECT_EQ(hidden.Count(kNavy), 800 * 600);

    // No record brings the bar back, not even another clear.
    stage.Client({"--bgc", "000000"}, "clear");
    // Records on separate connections may overtake each other: the text must come after the
    // clear, which logs its colour when it is carried out.
    ASSERT_TRUE(stage.Stage().WaitForErr("r=0, g=0, b=0"));
    stage.Client({"-t", "x", "--fc", "00ff00"});
    Picture later = stage.SaveUntil([](const Picture& p) { return p.Count(kGreen) > 0; });
    EXPECT_EQ(later.Count(kRed), 0);
}

TEST_F(StageTest, RmRemovesOnlyItsGroup) {
    emptyStage(kNavy);
    stage.Client(
        {"-t", "MMM", "--fs", "60", "--fc", "00ff00", "-x", "50", "-y", "50", "--tag", "a"});
    stage.Client(
        {"-t", "MMM", "--fs", "60", "--fc", "ff00ff", "-x", "50", "-y", "300", "--tag", "b\"q"});
    stage.SaveUntil([](const Picture& p) { return p.Count(kGreen) > 0 && p.Count(kMagenta) > 0; });

    stage.Client({"--tag", "b\"q"}, "rm");
    ASSERT_TRUE(stage.Stage().WaitForErr("Removed \"b\\\"q\""));
    Picture picture = stage.SaveUntil([](const Picture& p) { return p.Count(kMagenta) == 0; });
    EXPECT_GT(picture.Count(kGreen), 100);

    // A second rm of the same tag finds nothing alive and says nothing.
    stage.Client({"--tag", "b\"q"}, "rm");
    stage.Client({"--tag", "a"}, "rm");
    ASSERT_TRUE(stage.Stage().WaitForErr("Removed \"a\""));
    stage.SaveUntil([](const Picture& p) { return p.Count(kGreen) == 0; });
    EXPECT_EQ(stage.CountLines("Removed "), 2u);
}

// Only the last 100 copies can stay in a layer: the largest Multiply makes those and goes on.
TEST_F(StageTest, HugeMultiplyFillsOneLayerAndGoesOn) {
    emptyStage(kNavy);
    stage.Client({"-t", "MMM", "--fs", "40", "--fc", "00ff00", "-p", "random", "-m",
                  "9223372036854775807", "--tag", "many"});
    // Every copy asks for an image in vain: 100 lines, not 2^62.
    ASSERT_TRUE(stage.WaitForCount("GetImage: ", 2 + 100)) << stage.Stage().Err();
    auto green = [](SDL_Color p) { return p.g > 0x80 && p.r < 0x40 && p.b < 0x60; };
    stage.SaveUntil([&](const Picture& p) { return p.CountIf(green, {0, 0, 800, 600}) > 0; });
    stage.Client({"--tag", "many"}, "rm");
    EXPECT_TRUE(stage.Stage().WaitForErr("Removed \"many\""));
    EXPECT_EQ(stage.CountLines("GetImage: "), 2u + 100u);
}

TEST_F(StageTest, LinesAndImagesShow) {
    emptyStage(kNavy);
    std::string image = stage.Dir() + "/blue.png";
    WritePicture(image, 40, 30, kBlue);
    stage.Client({"-i", image, "-x", "10", "-y", "20"});
    stage.Client({"--points", "100,300,700,300", "--fc", "ffff00"});

    Picture picture = stage.SaveUntil(
        [](const Picture& p) { return p.Count(kBlue) > 0 && p.Count(kYellow) > 0; });
    std::optional<SDL_Rect> blue = picture.Bounds(kBlue);
    ASSERT_TRUE(blue);
    SDL_Rect expected{10, 20, 40, 30};
    EXPECT_TRUE(SDL_RectEquals(&*blue, &expected))
        << blue->x << "," << blue->y << " " << blue->w << "x" << blue->h;
    EXPECT_EQ(picture.Count(kBlue), 40 * 30);
    EXPECT_GE(picture.Count(kYellow, {100, 300, 601, 1}), 600);
    EXPECT_EQ(picture.Count(kYellow, {0, 0, 800, 299}), 0);
}

TEST_F(StageTest, FadeOutDimsThenLeavesTheBackground) {
    emptyStage(kBlack);
    stage.Client({"-t", "MMM", "--fs", "80", "--fc", "00ff00", "-p", "center", "-e", "fade_out",
                  "-d", "1", "--ds", "10"});
    stage.SaveUntil([](const Picture& p) { return MaxGreen(p) == 255; });
    stage.SaveUntil([](const Picture& p) { return MaxGreen(p) > 0 && MaxGreen(p) < 250; });
    Picture gone = stage.SaveUntil([](const Picture& p) { return MaxGreen(p) == 0; });
    EXPECT_EQ(gone.Count(kBlack), 800 * 600);
}

TEST_F(StageTest, PulseChangesThenVanishes) {
    emptyStage(kBlack);
    stage.Client({"-t", "MMM", "--fs", "80", "--fc", "00ff00", "-p", "center", "-e", "pulse", "-d",
                  "2", "--ds", "300"});
    int first = 0;
    stage.SaveUntil([&](const Picture& p) {
        first = MaxGreen(p);
        return first > 0;
    });
    stage.SaveUntil([&](const Picture& p) { return MaxGreen(p) > 0 && MaxGreen(p) != first; });
    Picture gone = stage.SaveUntil([](const Picture& p) { return MaxGreen(p) == 0; });
    EXPECT_EQ(gone.Count(kBlack), 800 * 600);
}

TEST_F(StageTest, RedrawAndSaveFailureSpeakOnStandardOutput) {
    Event redraw;
    redraw.Code = kCodeRedraw;
    stage.Send(redraw);
    ASSERT_TRUE(stage.Stage().WaitForOut("redraw"));
    stage.Send(redraw);
    ASSERT_TRUE(stage.Stage().WaitForOut("redrawredraw"));
    Event save;
    save.Code = kCodeSave;
    save.ImageURI = stage.Dir() + "/no/such/folder/x.png";
    stage.Send(save);
    ASSERT_TRUE(stage.Stage().WaitForOut("failed: "));
    EXPECT_EQ(stage.Stage().Out().rfind("redrawredrawSaving " + save.ImageURI + " failed: ", 0), 0u)
        << stage.Stage().Out();
    EXPECT_EQ(stage.Quit(), 0);
    EXPECT_EQ(stage.Stage().Out().find('\n'), std::string::npos);
}

TEST_F(StageTest, ResizeMovesTheStatusBar) {
    std::optional<std::string> window = FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(ResizeWindow(*window, 640, 400));
    // Frames painted while the window manager and SDL still disagree on the size may show the
    // old layout, or the new one letterboxed: wait for one with the bar along the new bottom
    // edge and the background above it, then check the bar's whole height.
    Picture picture = stage.SaveUntil([](const Picture& p) {
        return p.width == 640 && p.height == 400 && filled(p, kBlack, {0, 396, 640, 4}) &&
               !SameColour(p.At(2, 400 - kBarHeight - 1), kBlack);
    });
    EXPECT_TRUE(filled(picture, kBlack, {0, 400 - kBarHeight, 8, kBarHeight}));
}

TEST_F(StageTest, QuitRecordEndsWithStatusZero) {
    EXPECT_EQ(stage.Quit(), 0);
    EXPECT_EQ(stage.Stage().Out(), "");
}

struct KeyCase {
    std::string name;
    std::string keys;  // xdotool's key syntax
    bool quits;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.keys;
}

class QuitKeyTest : public StageTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(QuitKeyTest, OnlyCtrlQEnds) {
    std::optional<std::string> window = FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    if (GetParam().quits) {
        // Other tests' windows come and go on the same display; a focus change between the
        // modifier and the Q makes SDL forget the modifier. Such a press is simply repeated.
        // xdotool's status says nothing here: the stage may end, and its window go, before the
        // keys' releases are sent. The stage's status does.
        int status = -1;
        for (int attempt = 0; attempt < 5 && status == -1; ++attempt) {
            PressKeys(*window, GetParam().keys);
            status = stage.Stage().Wait(std::chrono::seconds(2));
        }
        EXPECT_EQ(status, 0) << stage.Stage().Err();
        return;
    }
    ASSERT_TRUE(PressKeys(*window, GetParam().keys));
    // The keys reach the stage before the first save is sent, so they are handled at the latest
    // in the iteration that carries that save out: a second save proves the stage went on.
    stage.Save();
    stage.Save();
    EXPECT_TRUE(stage.Stage().Running());
    EXPECT_EQ(stage.Quit(), 0);
}

const KeyCase keyCases[] = {
    {.name = "q", .keys = "q", .quits = false},
    {.name = "shift_q", .keys = "shift+q", .quits = false},
    {.name = "alt_q", .keys = "alt+q", .quits = false},
    {.name = "ctrl_w", .keys = "ctrl+w", .quits = false},
    {.name = "ctrl_q", .keys = "ctrl+q", .quits = true},
    {.name = "right_ctrl_q", .keys = "Control_R+q", .quits = true},
    {.name = "ctrl_shift_alt_q", .keys = "ctrl+shift+alt+q", .quits = true},
};
INSTANTIATE_TEST_SUITE_P(Keys, QuitKeyTest, testing::ValuesIn(keyCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(StageTest, CloseButtonDoesNotEnd) {
    std::optional<std::string> window = FindWindow(stage.Stage().Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(RequestClose(*window));
    stage.Save();
    stage.Save();
    EXPECT_TRUE(stage.Stage().Running());
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
