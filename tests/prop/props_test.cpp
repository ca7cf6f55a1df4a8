/*
 * Checks the picture and line props, largely by painting on a small canvas and reading pixels
 * back. Picture tests write a temporary file, load it into an Image and then look at its
 * rectangle, alpha, cover answer or state after Destroy. The size and clipping rules are plain
 * arithmetic, so their tables run without a canvas. Line clipping is checked twice: by its end
 * points, and by whether the painted pixels still follow the unclipped line.
 */
#include "prop/props.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "media/picture.h"
#include "tests/support/colours.h"

namespace lumra {
namespace {

using namespace test;

using test::Canvas;
using test::operator==;

// A picture prop as the media factory makes one, without fitting: the picture loaded, then an
// Image of it.
Result<std::unique_ptr<Image>> loadImage(const std::string& path, SDL_Renderer* renderer) {
    // With both limits at the largest int32, no real picture is shrunk on loading, so the tests
    // see its own size.
    constexpr int32_t kUnbounded = std::numeric_limits<int32_t>::max();
    SharedPicture picture = LUMRA_TRY(LoadPicture(path, renderer, kUnbounded, kUnbounded));
    return std::make_unique<Image>(picture);
}

// A picture file for one test, removed afterwards.
class TempPicture {
public:
    // The process id keeps test programs running side by side apart, and the size keeps pictures
    // within one test apart; two of the same size would share a file. A constructor cannot return
    // a failure, so the caller must check ok before using the path.
    TempPicture(int w, int h, SDL_Color colour)
        : path(testing::TempDir() + "lumra_props_" + std::to_string(getpid()) + "_" +
               std::to_string(w) + "x" + std::to_string(h) + ".png") {
        ok = Canvas::WritePicture(path, w, h, colour);
    }
    ~TempPicture() { std::remove(path.c_str()); }
    std::string path;
    bool ok = false;
};

struct FitCase {
    const char* name;
    int w, h;        // picture
    int maxW, maxH;  // limits
    int wantW, wantH;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

// The side that hits its limit takes the limit itself, and the other is scaled and cut to a whole
// number: in Narrow the height 56.99... becomes 56. In TallOnly the factor is 600 / 1200 = 0.5,
// which takes the width from 300 to 150.
const FitCase fitCases[] = {
    // 0.57 * 100 is slightly below 57 in double precision.
    {.name = "Narrow", .w = 100, .h = 100, .maxW = 57, .maxH = 600, .wantW = 57, .wantH = 56},
    // 800 x 2400 after the width step, then 200 x 600.
    {.name = "TallAndWide",
     .w = 1000,
     .h = 3000,
     .maxW = 800,
     .maxH = 600,
     .wantW = 200,
     .wantH = 600},
    {.name = "Exact", .w = 1600, .h = 1200, .maxW = 800, .maxH = 600, .wantW = 800, .wantH = 600},
    {.name = "AlreadyFits",
     .w = 800,
     .h = 600,
     .maxW = 800,
     .maxH = 600,
     .wantW = 800,
     .wantH = 600},
    {.name = "NeverEnlarged", .w = 10, .h = 20, .maxW = 800, .maxH = 600, .wantW = 10, .wantH = 20},
    {.name = "TallOnly", .w = 300, .h = 1200, .maxW = 800, .maxH = 600, .wantW = 150, .wantH = 600},
};

class Fit : public testing::TestWithParam<FitCase> {};

TEST_P(Fit, ShrinksKeepingTheAspectRatio) {
    const auto& c = GetParam();
    // Fitting works on Rect alone, so an Image without a picture is enough. The odd position 7, 9
    // shows that only the size changes.
    Image image(SharedPicture{});
    image.Rect = SDL_Rect{7, 9, c.w, c.h};
    image.FitTo(c.maxW, c.maxH);
    EXPECT_EQ(image.Rect.w, c.wantW);
    EXPECT_EQ(image.Rect.h, c.wantH);
    EXPECT_EQ(image.Rect.x, 7);
    EXPECT_EQ(image.Rect.y, 9);
}

INSTANTIATE_TEST_SUITE_P(Image, Fit, testing::ValuesIn(fitCases),
                         [](const auto& info) { return info.param.name; });

class Props : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test paints on a
        // canvas that could not be made.
        ASSERT_TRUE(canvas.Ok()) << SDL_GetError();
        canvas.Fill(kBlack);
    }

    // GoogleTest builds a new fixture for each test, so nothing painted by one test is left for
    // the next.
    Canvas canvas{200, 100};
};

TEST_F(Props, ImageLoadsAndPaintsIntoItsRect) {
    TempPicture picture(40, 20, kGreen);
    ASSERT_TRUE(picture.ok) << SDL_GetError();
    Result<std::unique_ptr<Image>> created = loadImage(picture.path, canvas.Renderer());
    ASSERT_TRUE(created) << created.error().text;
    // The first star opens the Result and the second the unique_ptr. The reference holds for as
    // long as `created` does.
    Image& image = **created;
    EXPECT_EQ(image.Rect.w, 40);
    EXPECT_EQ(image.Rect.h, 20);
    EXPECT_EQ(image.Rect.x, 0);

    // Moved and scaled down: the whole picture goes into the rectangle.
    image.Rect = SDL_Rect{50, 30, 20, 10};
    // An image is active until it has been painted once, so the flag is read on both sides of
    // Paint.
    EXPECT_TRUE(image.IsActive());
    image.Paint(canvas.Renderer());
    EXPECT_FALSE(image.IsActive());
    SDL_Rect changed = canvas.Changed(kBlack);
    EXPECT_EQ(changed.x, 50);
    EXPECT_EQ(changed.y, 30);
    EXPECT_EQ(changed.w, 20);
    EXPECT_EQ(changed.h, 10);
    EXPECT_TRUE(canvas.At(60, 35) == kGreen);
}

// Only an opaque picture at full alpha over the whole viewport hides what lies below it.
TEST_F(Props, ImageCoversOnlyWhenOpaqueWholeAndOverTheViewport) {
    // The texture is never painted, so its pixels stay unset. It is here because SetAlphaMod fails
    // on an image that has none.
    std::shared_ptr<SDL_Texture> texture(
        SDL_CreateTexture(canvas.Renderer(), SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC, 4,
                          4),
        SDL_DestroyTexture);
    ASSERT_TRUE(texture) << SDL_GetError();
    SDL_Rect viewport{};
    SDL_RenderGetViewport(canvas.Renderer(), &viewport);
    // The rectangles below are written for a viewport 200 wide, so a different one must stop the
    // test.
    ASSERT_EQ(viewport.w, 200);
    struct Case {
        const char* name;
        bool opaque;
        SDL_Rect rect;
        uint8_t alpha;
        bool covers;
    };
    // The second rectangle runs from -10 to 220 across and from -5 to 115 down, so it encloses the
    // viewport. The next two each leave a single line open: column 199, then row 0.
    for (const Case& c : std::initializer_list<Case>{
             {"the whole viewport", true, {0, 0, 200, 100}, 255, true},
             {"beyond it on every side", true, {-10, -5, 230, 120}, 255, true},
             {"one column short", true, {0, 0, 199, 100}, 255, false},
             {"moved down a row", true, {0, 1, 200, 100}, 255, false},
             {"at alpha 254", true, {0, 0, 200, 100}, 254, false},
             {"with transparency", false, {0, 0, 200, 100}, 255, false},
         }) {
        Image image(SharedPicture{texture, 4, 4, c.opaque});
        image.Rect = c.rect;
        ASSERT_TRUE(image.SetAlphaMod(c.alpha).has_value());
        EXPECT_EQ(image.Covers(viewport), c.covers) << c.name;
    }
}

TEST_F(Props, ImageAlphaShowsInThePixels) {
    TempPicture picture(10, 10, kGreen);
    ASSERT_TRUE(picture.ok);
    Result<std::unique_ptr<Image>> created = loadImage(picture.path, canvas.Renderer());
    ASSERT_TRUE(created) << created.error().text;
    Image& image = **created;
    ASSERT_TRUE(image.SetAlphaMod(128).has_value());
    image.Paint(canvas.Renderer());
    SDL_Color c = canvas.At(5, 5);
    // Green 255 at alpha 128 over black gives 255 * 128 / 255 = 128; the margin of 2 allows for
    // rounding in the blend.
    EXPECT_NEAR(c.g, 128, 2);
    EXPECT_EQ(c.r, 0);
}

TEST_F(Props, ImageLoadFailuresNameTheImageErrorAndPath) {
    for (std::string path : {std::string(""), testing::TempDir() + "lumra_no_such_picture.png"}) {
        auto loaded = loadImage(path, canvas.Renderer());
        ASSERT_FALSE(loaded.has_value());
        const std::string& text = loaded.error().text;
        // Checked first because the subtraction below is unsigned and would wrap around on a text
        // shorter than the path and its separator.
        ASSERT_GE(text.size(), path.size() + 3);
        EXPECT_EQ(text.substr(text.size() - path.size() - 2), ": " + path) << text;
        EXPECT_GT(text.size(), path.size() + 2) << "the image library's error comes first";
    }
}

TEST_F(Props, DestroyReleasesTheImageTexture) {
    TempPicture picture(10, 10, kGreen);
    ASSERT_TRUE(picture.ok);
    Result<std::unique_ptr<Image>> created = loadImage(picture.path, canvas.Renderer());
    ASSERT_TRUE(created) << created.error().text;
    Image& image = **created;
    image.Destroy();
    EXPECT_TRUE(image.IsDead());
    // The object outlives its texture, and a later alpha change must come back as an error.
    EXPECT_FALSE(image.SetAlphaMod(10).has_value()) << "no texture is left to change";
}

TEST_F(Props, LineUsesItsColourAndAlphaNotTheColourAlpha) {
    // The colour's own alpha channel (0 here) is never used.
    Line line(10, 10, 50, 10, SDL_Color{255, 0, 0, 0});
    EXPECT_FALSE(line.IsActive());
    line.Paint(canvas.Renderer());
    EXPECT_TRUE(canvas.At(30, 10) == kRed);
    EXPECT_TRUE(canvas.At(30, 11) == kBlack);
    EXPECT_TRUE(canvas.At(60, 10) == kBlack);

    // Wiped first, because half-transparent red over the red line already there would still read
    // 255.
    canvas.Fill(kBlack);
    ASSERT_TRUE(line.SetAlphaMod(128).has_value());
    line.Paint(canvas.Renderer());
    SDL_Color c = canvas.At(30, 10);
    EXPECT_NEAR(c.r, 128, 2);

    line.Destroy();
    EXPECT_TRUE(line.IsDead());
    EXPECT_TRUE(line.IsActive()) << "a line's IsActive is its dead flag";
}

// The ends are 64-bit so that a case can go beyond int32. An absent `want` means that no part of
// the line can show.
struct ClipCase {
    const char* name;
    int64_t x1, y1, x2, y2;
    std::optional<std::array<int32_t, 4>> want;  // in a 200 x 100 window
};

void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();

// The window is 200 x 100; lines are clipped to x in [-200, 399] and y in [-100, 199].
const ClipCase clipCases[] = {
    {"InsideUnchanged", 10, 20, 190, 80, std::array<int32_t, 4>{10, 20, 190, 80}},
    {"EndsNearTheWindowUnchanged", -150, -90, 350, 190,
     std::array<int32_t, 4>{-150, -90, 350, 190}},
    {"FarSlantedEnd", 0, 0, 100000000, 1, std::array<int32_t, 4>{0, 0, 399, 0}},
    {"FarSlantedBothWays", -100000000, 0, 100000000, 100,
     std::array<int32_t, 4>{-200, 50, 399, 50}},
    {"Int32Limits", kMin32, 50, kMax32, 50, std::array<int32_t, 4>{-200, 50, 399, 50}},
    {"Int32Diagonal", kMin32, kMin32, kMax32, kMax32, std::array<int32_t, 4>{-100, -100, 199, 199}},
    {"Int32Vertical", 10, kMax32, 10, kMin32, std::array<int32_t, 4>{10, 199, 10, -100}},
    // The low 32 bits of 2^32 + 10 are 10, of -2^32 - 5 they are -5.
    {"Low32BitsFirst", (int64_t{1} << 32) + 10, 20, -(int64_t{1} << 32) - 5, 20,
     std::array<int32_t, 4>{10, 20, -5, 20}},
    {"Int64Limits", std::numeric_limits<int64_t>::max(), 0, std::numeric_limits<int64_t>::min(), 0,
     std::array<int32_t, 4>{-1, 0, 0, 0}},
    {"WhollyOutside", 1000, -5000, 5000, -1000, std::nullopt},
    {"PassesTheCorner", 350, -100000, 100000, 150, std::nullopt},
    {"CutsTheCorner", 350, -140, 450, -40, std::array<int32_t, 4>{390, -100, 399, -91}},
};

class Clip : public testing::TestWithParam<ClipCase> {};

// CutsTheCorner follows y = x - 490, so it enters at y -100 with x 390 and leaves at x 399 with y
// -91. In Int64Limits the low 32 bits of the largest value are all ones, which is -1, and those of
// the smallest are 0, so the line runs from -1 to 0.
TEST_P(Clip, KeepsWhatCanShow) {
    const auto& c = GetParam();
    auto got = ClipLine(c.x1, c.y1, c.x2, c.y2, 200, 100);
    // Once this holds, a result in `got` means that `want` has a value too, so both can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
        EXPECT_EQ(*got, *c.want);
    }
}

INSTANTIATE_TEST_SUITE_P(Line, Clip, testing::ValuesIn(clipCases),
                         [](const auto& info) { return info.param.name; });

// Clipping keeps the picture of the line: in every column of the window a shallow line far
// longer than the window still lights one pixel, on the ideal line to within one pixel.
TEST_F(Props, ClippedLinePaintsTheLineInEveryColumn) {
    // These lines are far wider than they are high, so a column should light exactly one pixel.
    // The third runs from right to left.
    for (auto [x1, y1, x2, y2] :
         {std::array<int64_t, 4>{-3000, 7, 20000, 93}, std::array<int64_t, 4>{0, 0, 100000000, 1},
          std::array<int64_t, 4>{1000000000, 90, -1000000000, 10}}) {
        canvas.Fill(kBlack);
        Line(x1, y1, x2, y2, kGreen).Paint(canvas.Renderer());
        for (int x = 0; x < canvas.W(); ++x) {
            // The cast makes the division keep its fraction. For the first line at x 0 this gives
            // 7 + 3000 * 86 / 23000, about 18.2.
            double ideal = y1 + static_cast<double>(x - x1) * (y2 - y1) / (x2 - x1);
            std::vector<int> lit;
            for (int y = 0; y < canvas.H(); ++y)
                if (canvas.At(x, y).g == 255) lit.push_back(y);
            // Also guards lit[0] below, which needs at least one entry.
            ASSERT_EQ(lit.size(), 1u)
                << x1 << "," << y1 << " to " << x2 << "," << y2 << " at x " << x;
            EXPECT_NEAR(lit[0], ideal, 1.0) << x;
        }
    }
}

TEST_F(Props, LineCoordinatesTakeTheLow32Bits) {
    // Adding 2^32 leaves the low 32 bits as they were, so the line is painted from x 10 to 50 and
    // x 30 lies in its middle.
    const int64_t high = int64_t{1} << 32;
    Line line(high + 10, 20, high + 50, 20, kGreen);
    line.Paint(canvas.Renderer());
    EXPECT_TRUE(canvas.At(30, 20) == kGreen);
}

}  // namespace
}  // namespace lumra
