/*
 * Checks how SetPosition turns an Event's position name and offsets, a window size and a
 * rectangle's size into the rectangle's x and y. A table drives the named positions, where the
 * outcome is plain arithmetic. The "random" position has its own tests, which go through
 * placeRandomly and compare draws. Those draws come from one source shared by all calls, so a test
 * that compares positions first calls SeedPlacement, and the order of its calls matters.
 */
#include "media/placement.h"

#include <gtest/gtest.h>

#include <set>

namespace lumra {
namespace {

struct PlaceCase {
    const char* name;
    std::string position;
    int32_t x = 0, y = 0;      // the Event's X and Y
    int32_t w = 101, h = 51;   // the rectangle's size
    int32_t W = 800, H = 600;  // the window's
    int32_t wantX = 0, wantY = 0;
};

// googletest finds this overload by the argument's type and shows a failing case by its name.
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

// The offsets are added to the aligned place: "Right" gives 800 - 101 - 10 = 689, and
// "CenterTooWide" gives 400 - 500 = -100, so a rectangle too large for the window is not clamped.
const PlaceCase placeCases[] = {
    {.name = "Right", .position = "right", .x = -10, .y = 5, .wantX = 689, .wantY = 5},
    {.name = "Bottom", .position = "bottom", .x = 3, .y = -4, .wantX = 3, .wantY = 545},
    {.name = "BottomRight", .position = "bottom-right", .wantX = 699, .wantY = 549},
    {.name = "Center", .position = "center", .wantX = 350, .wantY = 275},
    {.name = "CenterMoved", .position = "center", .x = -45, .y = 105, .wantX = 305, .wantY = 380},
    // Each size is halved on its own, truncating: 400 - 50.
    {.name = "CenterOddWindow",
     .position = "center",
     .W = 801,
     .H = 601,
     .wantX = 350,
     .wantY = 275},
    {.name = "CenterTooWide", .position = "center", .w = 1001, .wantX = -100, .wantY = 275},
    {.name = "CenterX", .position = "center-x", .x = 1, .y = 2, .wantX = 351, .wantY = 2},
    {.name = "CenterY", .position = "center-y", .x = 1, .y = 2, .wantX = 1, .wantY = 277},
    {.name = "Absolute", .position = "", .x = 7, .y = 8, .wantX = 7, .wantY = 8},
    {.name = "UnknownName", .position = "left", .x = 7, .y = 8, .wantX = 7, .wantY = 8},
    {.name = "CaseSensitive", .position = "Center", .x = 7, .y = 8, .wantX = 7, .wantY = 8},
    // Sums wrap in 32 bits.
    {.name = "Wraps",
     .position = "right",
     .x = INT32_MAX,
     .w = 0,
     .W = 1,
     .wantX = INT32_MIN,
     .wantY = 0},
};

class Placement : public testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, SetsXAndYOnly) {
    const auto& c = GetParam();
    Event event;
    event.Position = c.position;
    event.X = c.x;
    event.Y = c.y;
    // No case expects -1, so a coordinate that SetPosition failed to write would show.
    SDL_Rect rect{-1, -1, c.w, c.h};
    SetPosition(event, c.W, c.H, rect);
    EXPECT_EQ(rect.x, c.wantX);
    EXPECT_EQ(rect.y, c.wantY);
    EXPECT_EQ(rect.w, c.w);
    EXPECT_EQ(rect.h, c.h);
}

INSTANTIATE_TEST_SUITE_P(SetPosition, Placement, testing::ValuesIn(placeCases),
                         [](const auto& info) { return info.param.name; });

SDL_Rect placeRandomly(int32_t w, int32_t h, int32_t W, int32_t H) {
    Event event;
    event.Position = "random";
    // Larger than the window, so an offset added to the random place would break the ranges the
    // tests expect.
    event.X = 1000;
    event.Y = 1000;
    SDL_Rect rect{0, 0, w, h};
    SetPosition(event, W, H, rect);
    return rect;
}

TEST(Placement, RandomStaysInsideAndCoversItsRange) {
    SeedPlacement(1);
    std::set<int> xs, ys;
    for (int i = 0; i < 500; ++i) {
        // The free space is 3 by 4 pixels and its upper end is excluded, so x is 0 to 2 and y is 0
        // to 3.
        SDL_Rect r = placeRandomly(797, 596, 800, 600);
        xs.insert(r.x);
        ys.insert(r.y);
    }
    EXPECT_EQ(xs, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(ys, (std::set<int>{0, 1, 2, 3}));
}

TEST(Placement, RandomDrawsXThenYAndSkipsEmptyRanges) {
    SeedPlacement(42);
    // Both ranges are 500 wide, so the same number from the source gives the same offset on either
    // axis, and x can be compared with y below.
    SDL_Rect both = placeRandomly(100, 100, 600, 600);
    SeedPlacement(42);
    SDL_Rect onlyX = placeRandomly(100, 600, 600, 600);
    SeedPlacement(42);
    SDL_Rect onlyY = placeRandomly(600, 100, 600, 600);
    EXPECT_EQ(onlyX.x, both.x);
    EXPECT_EQ(onlyX.y, 0);
    EXPECT_EQ(onlyY.x, 0);
    EXPECT_EQ(onlyY.y, both.x) << "an empty X range takes no number";
    // The second number of the source went to Y.
    SeedPlacement(42);
    // Called only to use up the first number; its Y range is empty and takes none.
    placeRandomly(100, 600, 600, 600);
    SDL_Rect second = placeRandomly(100, 600, 600, 600);
    EXPECT_EQ(second.x, both.y);
}

TEST(Placement, RandomWithTheWholeWindowOrMoreIsAtZero) {
    SDL_Rect full = placeRandomly(800, 600, 800, 600);
    SDL_Rect wider = placeRandomly(900, 700, 800, 600);
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.y, 0);
    EXPECT_EQ(wider.x, 0);
    EXPECT_EQ(wider.y, 0);
}

TEST(Placement, SameSeedSamePositions) {
    SeedPlacement(7);
    SDL_Rect a = placeRandomly(10, 10, 800, 600);
    SeedPlacement(7);
    SDL_Rect b = placeRandomly(10, 10, 800, 600);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
}

}  // namespace
}  // namespace lumra
