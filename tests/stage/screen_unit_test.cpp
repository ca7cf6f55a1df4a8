// The environment's choice of screen, and where the window and the scaled canvas land.

#include <gtest/gtest.h>

#include <map>

#include "stage/screen.h"

namespace lumra {
namespace {

// Runs table-driven checks on three pure steps of setting up the stage's window: reading the
// screen variables, fitting the canvas into an output, and placing a window on a display. A row of
// a table becomes a named test whose body calls the function under test and compares the result
// with the row's expectation. The environment is passed in as a lookup function and display sizes
// as plain numbers, so no real variable or display is touched and the tests share no mutable
// state. The message for a missing display has a plain test of its own.
struct ChoiceCase {
    std::string name;
    std::map<std::string, std::string> environment;  // variables not listed are unset
    std::optional<ScreenChoice> choice;              // none: refused
    std::string error;                               // the refusal's whole text
};

// Found by argument-dependent lookup, so it must stay in the namespace of ChoiceCase; without it
// GoogleTest would dump the struct's raw bytes in its failure messages.
void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class ScreenChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ScreenChoiceTest, ReadsOrRefusesTheVariables) {
    const ChoiceCase& c = GetParam();
    // The lookup keeps unset (nullopt) apart from set but empty (""); the rows "unset" and
    // "empty_values" expect the same windowed choice from both.
    Result<ScreenChoice> choice = ReadScreenChoice([&](const char* name) {
        auto found = c.environment.find(name);
        return found == c.environment.end() ? std::nullopt
                                            : std::optional<std::string>(found->second);
    });
    // The row's own expectation picks the branch, so a wrongly accepted value fails at the ASSERT
    // before error() is read.
    if (!c.choice) {
        ASSERT_FALSE(choice);
        EXPECT_EQ(choice.error().text, c.error);
        return;
    }
    // Must stop here on a refusal: the lines below dereference the result.
    ASSERT_TRUE(choice) << choice.error().text;
    EXPECT_EQ(choice->fullScreen, c.choice->fullScreen);
    // Compares optionals, so display 0 differs from no display chosen.
    EXPECT_EQ(choice->display, c.choice->display);
}

using Variables = std::map<std::string, std::string>;

// Leaving out `display` expects that no display was chosen, which is not the same as index 0.
ChoiceCase accepted(std::string name, Variables environment, bool fullScreen,
                    std::optional<int32_t> display = std::nullopt) {
    // The empty error is never compared, as an accepted row does not reach the refusal branch.
    return {std::move(name), std::move(environment), ScreenChoice{fullScreen, display}, ""};
}

ChoiceCase refused(std::string name, Variables environment, std::string error) {
    return {std::move(name), std::move(environment), std::nullopt, std::move(error)};
}

// The display rows pin both sides of the limit: 255 is taken, 256 refused, and a number too long
// for any integer type gets the same text as 256. Digits alone count, so a sign, a blank or a
// suffix is refused while "007" reads as 7. Refusals quote the value escaped: a real newline comes
// back as a backslash and an n, which keeps the message on one line.
const ChoiceCase choiceCases[] = {
    accepted("unset", {}, false),
    accepted("empty_values", {{"LUMRA_FULLSCREEN", ""}, {"LUMRA_DISPLAY", ""}}, false),
    accepted("one", {{"LUMRA_FULLSCREEN", "1"}}, true),
    accepted("true", {{"LUMRA_FULLSCREEN", "true"}}, true),
    accepted("zero", {{"LUMRA_FULLSCREEN", "0"}}, false),
    accepted("false", {{"LUMRA_FULLSCREEN", "false"}}, false),
    refused("maybe", {{"LUMRA_FULLSCREEN", "maybe"}},
            "LUMRA_FULLSCREEN=\"maybe\" is not one of 1, true, 0 or false"),
    refused("capital_true", {{"LUMRA_FULLSCREEN", "TRUE"}},
            "LUMRA_FULLSCREEN=\"TRUE\" is not one of 1, true, 0 or false"),
    refused("two", {{"LUMRA_FULLSCREEN", "2"}},
            "LUMRA_FULLSCREEN=\"2\" is not one of 1, true, 0 or false"),
    refused("trailing_newline", {{"LUMRA_FULLSCREEN", "1\n"}},
            "LUMRA_FULLSCREEN=\"1\\n\" is not one of 1, true, 0 or false"),
    accepted("display_zero", {{"LUMRA_DISPLAY", "0"}}, false, 0),
    accepted("display_and_full_screen", {{"LUMRA_FULLSCREEN", "1"}, {"LUMRA_DISPLAY", "2"}}, true,
             2),
    accepted("display_largest", {{"LUMRA_DISPLAY", "255"}}, false, 255),
    accepted("display_leading_zeros", {{"LUMRA_DISPLAY", "007"}}, false, 7),
    refused("display_past_the_limit", {{"LUMRA_DISPLAY", "256"}},
            "LUMRA_DISPLAY=\"256\" is not a display index from 0 to 255"),
    refused("display_overflowing", {{"LUMRA_DISPLAY", "99999999999999999999"}},
            "LUMRA_DISPLAY=\"99999999999999999999\" is not a display index from 0 to 255"),
    refused("display_negative", {{"LUMRA_DISPLAY", "-1"}},
            "LUMRA_DISPLAY=\"-1\" is not a display index from 0 to 255"),
    refused("display_plus", {{"LUMRA_DISPLAY", "+1"}},
            "LUMRA_DISPLAY=\"+1\" is not a display index from 0 to 255"),
    refused("display_blank", {{"LUMRA_DISPLAY", " 1"}},
            "LUMRA_DISPLAY=\" 1\" is not a display index from 0 to 255"),
    refused("display_word", {{"LUMRA_DISPLAY", "1st"}},
            "LUMRA_DISPLAY=\"1st\" is not a display index from 0 to 255"),
    refused("display_hex", {{"LUMRA_DISPLAY", "0x1"}},
            "LUMRA_DISPLAY=\"0x1\" is not a display index from 0 to 255"),
    // The full-screen value is read first; its error is the one reported.
    refused("both_bad", {{"LUMRA_FULLSCREEN", "yes"}, {"LUMRA_DISPLAY", "x"}},
            "LUMRA_FULLSCREEN=\"yes\" is not one of 1, true, 0 or false"),
};
// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, ScreenChoiceTest, testing::ValuesIn(choiceCases),
                         [](const auto& info) { return info.param.name; });

TEST(NoSuchDisplayTest, SaysWhichIndexesExist) {
    // The arguments are the index asked for and the number of displays; the highest index named is
    // the count less one.
    EXPECT_EQ(NoSuchDisplay(1, 1).text,
              "LUMRA_DISPLAY=\"1\": no such display; the displays are numbered 0 to 0");
    EXPECT_EQ(NoSuchDisplay(5, 3).text,
              "LUMRA_DISPLAY=\"5\": no such display; the displays are numbered 0 to 2");
    // With no displays the range would read "0 to -1", hence a wording of its own.
    EXPECT_EQ(NoSuchDisplay(0, 0).text, "LUMRA_DISPLAY=\"0\": no such display; none was found");
}

struct FitCase {
    std::string name;
    int32_t outputWidth, outputHeight;
    Area fitted;
    // True when the fitted area is the 800x600 canvas enlarged by an integer factor of at least
    // one.
    bool whole;
};

void PrintTo(const FitCase& c, std::ostream* out) {
    *out << c.name;
}

class FitCanvasTest : public testing::TestWithParam<FitCase> {};

TEST_P(FitCanvasTest, LargestCentredFourByThree) {
    const FitCase& c = GetParam();
    Area fitted = FitCanvas(c.outputWidth, c.outputHeight);
    EXPECT_EQ(fitted, c.fitted) << fitted.x << "," << fitted.y << " " << fitted.w << "x"
                                << fitted.h;
    // Takes the area just computed, not the expected one, so a wrong fit can fail both checks.
    EXPECT_EQ(IsWholeScale(fitted), c.whole);
}

// The tighter side decides and fractions are dropped: 1920x1080 is limited by its height, giving
// 1080*4/3 = 1440 wide and bars of (1920-1440)/2 = 240; 799x600 is limited by its width, giving
// 799*3/4 = 599 high and an offset of 1/2 = 0. In the huge row, multiplying a side by 3 or 4
// exceeds 32 bits, so the arithmetic needs a wider type. An empty output is not a whole scale,
// though 0 divides evenly.
const FitCase fitCases[] = {
    {"same_size", 800, 600, {0, 0, 800, 600}, true},
    {"full_hd_bars_left_and_right", 1920, 1080, {240, 0, 1440, 1080}, false},
    {"four_by_three_double", 1600, 1200, {0, 0, 1600, 1200}, true},
    {"four_by_three_uneven", 1024, 768, {0, 0, 1024, 768}, false},
    {"five_by_four_bars_above_and_below", 1280, 1024, {0, 32, 1280, 960}, false},
    {"wxga_odd_bar_width", 1366, 768, {171, 0, 1024, 768}, false},
    {"four_k_triple_height", 3840, 1800, {720, 0, 2400, 1800}, true},
    {"portrait", 1080, 1920, {0, 555, 1080, 810}, false},
    {"smaller_than_the_canvas", 640, 480, {0, 0, 640, 480}, false},
    {"one_pixel_too_narrow", 799, 600, {0, 0, 799, 599}, false},
    {"tiny", 3, 1, {1, 0, 1, 1}, false},
    {"empty", 0, 600, {0, 0, 0, 0}, false},
    {"huge_without_overflow",
     2'000'000'000,
     1'500'000'000,
     {0, 0, 2'000'000'000, 1'500'000'000},
     true},
};
INSTANTIATE_TEST_SUITE_P(Outputs, FitCanvasTest, testing::ValuesIn(fitCases),
                         [](const auto& info) { return info.param.name; });

struct PlaceCase {
    std::string name;
    Area bounds;  // the display's, as SDL_GetDisplayBounds gives them
    // Position in desktop coordinates, which may be negative; the size stays 800x600 even on a
    // smaller display.
    Area window;
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaceWindowTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceWindowTest, CentresTheWindowOnItsDisplay) {
    // Centring adds half the spare room to the display's origin: -1280 + (1280-800)/2 = -1040. On
    // the 640-wide display at 1920 that would give 1840, on the neighbour to its left, so the
    // expected corner stays at 1920.
    Area window = PlaceWindow(GetParam().bounds, 800, 600);
    EXPECT_EQ(window, GetParam().window) << window.x << "," << window.y;
}

// A desktop of two or three displays side by side, above each other and to the left of the
// first: each window lands inside its own display.
const PlaceCase placeCases[] = {
    {"first", {0, 0, 1920, 1080}, {560, 240, 800, 600}},
    {"second_to_the_right", {1920, 0, 1024, 768}, {2032, 84, 800, 600}},
    {"third_below", {0, 1080, 1600, 1200}, {400, 1380, 800, 600}},
    {"left_of_the_first", {-1280, 0, 1280, 1024}, {-1040, 212, 800, 600}},
    {"exactly_the_window", {800, 0, 800, 600}, {800, 0, 800, 600}},
    {"smaller_than_the_window", {1920, 0, 640, 480}, {1920, 0, 800, 600}},
};
INSTANTIATE_TEST_SUITE_P(Displays, PlaceWindowTest, testing::ValuesIn(placeCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra
