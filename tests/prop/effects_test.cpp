#include "prop/effects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "fake_prop.h"

namespace lumra {
namespace {

using test::FakeProp;
using test::FakeRoles;
using test::PropLog;

// A clock that stands still until the test moves it.
class FakeClock final : public Clock {
public:
    int64_t NowNanos() const override { return now; }
    int64_t now = 1'000'000'000;
};

constexpr FakeRoles kDimmableRoles{.dimmable = true};

std::vector<uint8_t> descending(int from, int step, int count) {
    std::vector<uint8_t> alphas;
    for (int i = 0; i < count; ++i) alphas.push_back(static_cast<uint8_t>(from - i * step));
    return alphas;
}

struct DimmerCase {
    const char* name;
    int64_t step = 3;
    int64_t visibleFor = 100;
    int64_t elapsed = 101;  // when the frames are painted
    int frames = 300;
    std::vector<uint8_t> alphas = {};  // passed to SetAlphaMod, in order
    int paints = 0;                    // of the wrapped prop
    bool active = false;
    bool dead = false;
    bool freed = true;  // the wrapped prop, once the fade is over
};

void PrintTo(const DimmerCase& c, std::ostream* os) {
    *os << c.name;
}

const DimmerCase dimmerCases[] = {
    // 255 is a multiple of 3: alpha ends at exactly 0, neither active nor dead; the fade is over
    // all the same, and its prop freed.
    {.name = "Step3", .alphas = descending(255, 3, 85), .paints = 85},
    {.name = "Step2", .step = 2, .alphas = descending(255, 2, 128), .paints = 128, .dead = true},
    {.name = "Step0",
     .step = 0,
     .frames = 500,
     .alphas = std::vector<uint8_t>(500, 255),
     .paints = 500,
     .active = true,
     .freed = false},
    // Beyond 255 the low 8 bits of the integer part are passed.
    {.name = "NegativeStep",
     .step = -1,
     .frames = 4,
     .alphas = {255, 0, 1, 2},
     .paints = 4,
     .active = true,
     .freed = false},
    {.name = "StillShowing",
     .elapsed = 100,
     .frames = 10,
     .paints = 10,
     .active = true,
     .freed = false},
    {.name = "VisibleForZero",
     .visibleFor = 0,
     .elapsed = 1,
     .alphas = descending(255, 3, 85),
     .paints = 85},
    {.name = "VisibleForNegative",
     .step = 255,
     .visibleFor = -5,
     .elapsed = 0,
     .frames = 3,
     .alphas = {255},
     .paints = 1},
};

class DimmerSequence : public testing::TestWithParam<DimmerCase> {};

TEST_P(DimmerSequence, SetsTheSpecifiedAlphas) {
    const auto& c = GetParam();
    PropLog log;
    FakeClock clock;
    auto prop = std::make_unique<FakeProp>(log, 1, kDimmableRoles);
    auto dimmer = NewDimmer(std::move(prop), c.visibleFor, c.step, clock);
    EXPECT_TRUE(dimmer->IsActive());
    clock.now += c.elapsed;
    for (int i = 0; i < c.frames; ++i) dimmer->Paint(nullptr);
    EXPECT_EQ(log.alphas[1], c.alphas);
    EXPECT_EQ(static_cast<int>(log.painted.size()), c.paints);
    EXPECT_EQ(dimmer->IsActive(), c.active);
    EXPECT_EQ(dimmer->IsDead(), c.dead);
    EXPECT_EQ(log.frees[1], c.freed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Dimmer, DimmerSequence, testing::ValuesIn(dimmerCases),
                         [](const auto& info) { return info.param.name; });

TEST(Dimmer, ShowsUnchangedUntilStrictlyPastItsTime) {
    PropLog log;
    FakeClock clock;
    auto prop = std::make_unique<FakeProp>(log, 1, kDimmableRoles);
    auto dimmer = NewDimmer(std::move(prop), 1000, 5, clock);
    dimmer->Paint(nullptr);
    clock.now += 1000;
    dimmer->Paint(nullptr);
    EXPECT_TRUE(log.alphas[1].empty());
    clock.now += 1;
    dimmer->Paint(nullptr);
    dimmer->Paint(nullptr);
    EXPECT_EQ(log.alphas[1], (std::vector<uint8_t>{255, 250}));
    EXPECT_EQ(log.painted.size(), 4u);
    EXPECT_FLOAT_EQ(dimmer->Alpha(), 245);
}

struct PulserCase {
    const char* name;
    int64_t dimSpeed = 3;
    int64_t visibleFor = 100;
    int frames = 0;
    std::vector<uint8_t> alphas = {};
};

void PrintTo(const PulserCase& c, std::ostream* os) {
    *os << c.name;
}

const PulserCase pulserCases[] = {
    {.name = "SpeedZeroStaysInvisible", .dimSpeed = 0, .frames = 5, .alphas = {0, 0, 0, 0, 0}},
    // deg 0, 180, 360 (not above the bound), 540 > 360 resets to 0.
    {.name = "AngleBoundIs360Strict",
     .dimSpeed = 90000,
     .frames = 7,
     .alphas = {0, 204, 244, 0, 204, 244, 0}},
};

class PulserSequence : public testing::TestWithParam<PulserCase> {};

TEST_P(PulserSequence, SetsTheSpecifiedAlphas) {
    const auto& c = GetParam();
    PropLog log;
    FakeClock clock;
    auto prop = std::make_unique<FakeProp>(log, 1, kDimmableRoles);
    auto pulser = NewPulser(std::move(prop), c.visibleFor, c.dimSpeed, clock);
    for (int i = 0; i < c.frames; ++i) pulser->Paint(nullptr);
    EXPECT_EQ(log.alphas[1], c.alphas);
    EXPECT_EQ(static_cast<int>(log.painted.size()), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Pulser, PulserSequence, testing::ValuesIn(pulserCases),
                         [](const auto& info) { return info.param.name; });

TEST(Pulser, Speed3RisesAndFallsOverAbout524Frames) {
    PropLog log;
    FakeClock clock;
    auto prop = std::make_unique<FakeProp>(log, 1, kDimmableRoles);
    auto pulser = NewPulser(std::move(prop), 1'000'000, 3, clock);
    for (int i = 0; i < 530; ++i) pulser->Paint(nullptr);
    const auto& a = log.alphas[1];
    ASSERT_EQ(a.size(), 530u);
    EXPECT_EQ(a[0], 0);
    EXPECT_GE(a[262], 254);
    for (int i = 1; i < 262; ++i) EXPECT_GE(a[i], a[i - 1]) << i;
    for (int i = 263; i < 524; ++i) EXPECT_LE(a[i], a[i - 1]) << i;
    EXPECT_LE(a[523], 2);
    EXPECT_GT(a[529], a[524]);
}

TEST(Pulser, EndsAtOnceWithoutFading) {
    PropLog log;
    FakeClock clock;
    auto prop = std::make_unique<FakeProp>(log, 1, kDimmableRoles);
    auto pulser = NewPulser(std::move(prop), 100, 1000, clock);
    pulser->Paint(nullptr);
    pulser->Paint(nullptr);
    EXPECT_TRUE(pulser->IsActive());
    clock.now += 100;  // exactly the visible time: paints with the latest alpha, takes no step
    pulser->Paint(nullptr);
    EXPECT_EQ(log.alphas[1].size(), 2u);
    EXPECT_EQ(log.painted.size(), 3u);
    EXPECT_FALSE(pulser->IsDead());
    clock.now += 1;
    pulser->Paint(nullptr);
    EXPECT_EQ(log.painted.size(), 3u);
    EXPECT_TRUE(pulser->IsDead());
    EXPECT_FALSE(pulser->IsActive());
}

TEST(Pulser, VisibleForZeroOrLessIsNeverShown) {
    for (int64_t visibleFor : {int64_t{0}, int64_t{-1}}) {
        PropLog log;
        FakeClock clock;
        auto pulser =
            NewPulser(std::make_unique<FakeProp>(log, 1, kDimmableRoles), visibleFor, 3, clock);
        clock.now += 1;
        pulser->Paint(nullptr);
        EXPECT_TRUE(pulser->IsDead());
        EXPECT_TRUE(log.painted.empty());
    }
}

// A removed effect lets go of its prop, and with it the prop's texture, at once: it is not kept
// until the layer writes over the wrapper's slot.
TEST(Effects, DestroyEndsTheEffectAndFreesTheWrappedPropAtOnce) {
    PropLog log;
    FakeClock clock;
    auto dimmer = NewDimmer(std::make_unique<FakeProp>(log, 1, kDimmableRoles), 0, 3, clock);
    auto pulser = NewPulser(std::make_unique<FakeProp>(log, 2, kDimmableRoles), 100, 3, clock);
    clock.now += 1;
    dimmer->Destroy();
    pulser->Destroy();
    EXPECT_TRUE(dimmer->IsDead());
    EXPECT_TRUE(pulser->IsDead());
    EXPECT_FALSE(dimmer->IsActive());
    EXPECT_FALSE(pulser->IsActive());
    EXPECT_EQ(log.frees[1], 1);
    EXPECT_EQ(log.frees[2], 1);
    dimmer->Paint(nullptr);
    pulser->Paint(nullptr);
    EXPECT_TRUE(log.painted.empty());
    // Freed once only, also when the wrappers go.
    dimmer.reset();
    pulser.reset();
    EXPECT_EQ(log.frees[1], 1);
    EXPECT_EQ(log.frees[2], 1);
}

TEST(Effects, AFinishedFadeFreesItsProp) {
    PropLog log;
    FakeClock clock;
    auto dimmer = NewDimmer(std::make_unique<FakeProp>(log, 1, kDimmableRoles), 0, 200, clock);
    clock.now += 1;
    dimmer->Paint(nullptr);  // 255, then 55
    EXPECT_EQ(log.frees[1], 0);
    dimmer->Paint(nullptr);  // 55, then below zero: the last frame
    EXPECT_EQ(log.painted.size(), 2u);
    EXPECT_TRUE(dimmer->IsDead());
    EXPECT_EQ(log.frees[1], 1);
}

TEST(Effects, WrappersHaveNoDimmableRole) {
    PropLog log;
    auto dimmer = NewDimmer(std::make_unique<FakeProp>(log, 1, kDimmableRoles), 0, 3);
    auto pulser = NewPulser(std::make_unique<FakeProp>(log, 2, kDimmableRoles), 0, 3);
    EXPECT_EQ(As<Dimmable>(*dimmer), nullptr);
    EXPECT_EQ(As<Dimmable>(*pulser), nullptr);
    EXPECT_NE(As<Killable>(*dimmer), nullptr);
    EXPECT_NE(As<Effect>(*pulser), nullptr);
}

// The effects' clock is the wall clock in nanoseconds: it reads between two readings of the
// system's wall clock, and it resolves nanoseconds, not whole microseconds or seconds.
TEST(Effects, RealClockIsTheWallClockInNanoseconds) {
    auto wallNanos = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The wall clock may be stepped (by NTP, by hand) between two readings: that spoils one
    // attempt, not five.
    bool finerThanMicroseconds = false;
    int inBetween = 0;
    for (int i = 0; i < 5; ++i) {
        int64_t before = wallNanos();
        int64_t now = SystemClock().NowNanos();
        int64_t after = wallNanos();
        if (before <= now && now <= after) ++inBetween;
        finerThanMicroseconds = finerThanMicroseconds || now % 1000 != 0;
    }
    EXPECT_GE(inBetween, 4);
    EXPECT_TRUE(finerThanMicroseconds);
}

}  // namespace
}  // namespace lumra
