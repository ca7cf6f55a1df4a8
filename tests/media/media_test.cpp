/*
 * Checks how one Event becomes a picture, a text and a line, and how an effect is then put around
 * them. A RecordMedia is built from the event, the renderer and the canvas size, and its
 * NextImage, NextText and NextLine hand out copies, which the tests paint on an 800 x 600 canvas
 * and read back as pixels. What belongs to one record (its font request, its colour, its log
 * allowance) is tested by asking the same record repeatedly. The effect tests pass a finished
 * medium to applyEffect, and those that depend on time set a clock by hand before painting.
 */
#include "media/media.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../prop/canvas.h"
#include "base/log.h"
#include "media/color.h"
#include "media/fonts.h"
#include "prop/effects.h"
#include "prop/layer.h"
#include "tests/support/colours.h"

namespace lumra {
namespace {

using namespace test;

// Time stands still until a test assigns `now`. It starts at 0, so an effect made before the first
// assignment counts its delay from 0.
class FakeClock final : public Clock {
public:
    int64_t NowNanos() const override { return now; }
    int64_t now = 0;
};

// One copy of each medium, as a record without Multiply has them made.
Result<std::unique_ptr<Image>> GetImage(const Event& event, SDL_Renderer* renderer, int32_t W,
                                        int32_t H) {
    // The record is a temporary and ends with this statement, so the medium returned has to live
    // without it. Two calls share nothing that is kept per record; tests of sharing hold a
    // RecordMedia of their own.
    return RecordMedia(event, renderer, W, H).NextImage();
}
std::unique_ptr<TextLine> GetText(const Event& event, SDL_Renderer* renderer, int32_t W,
                                  int32_t H) {
    return RecordMedia(event, renderer, W, H).NextText();
}
std::unique_ptr<Line> GetLine(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H) {
    return RecordMedia(event, renderer, W, H).NextLine();
}

class Media : public testing::Test {
protected:
    void SetUp() override {
        Fonts();  // initialises SDL_ttf
        ASSERT_TRUE(canvas.Ok()) << SDL_GetError();
        // The known background that a test compares with when it looks for what a paint changed.
        canvas.Fill(kBlack);
    }

    // Collects what the LogCapture callbacks receive. Being a member, it outlives any capture
    // declared in a test body; a test that captures more than once clears it in between.
    std::vector<std::string> lines;
    Canvas canvas{800, 600};
};

TEST_F(Media, OnlyATextMakesOnlyATextLine) {
    Event event;
    event.Text = "Hello";
    event.FontSize = 30;
    auto image = GetImage(event, canvas.Renderer(), 800, 600);
    ASSERT_FALSE(image.has_value());
    const std::string& error = image.error().text;
    // Guards the substr below: with fewer than two characters `size() - 2` would wrap around and
    // substr would throw. Three also asks for some text before the ": ".
    ASSERT_GE(error.size(), 3u);
    EXPECT_EQ(error.substr(error.size() - 2), ": ") << "the empty path ends the text";

    auto text = GetText(event, canvas.Renderer(), 800, 600);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(text->Rect.w, 0);
    EXPECT_GT(text->Rect.h, 0);
    EXPECT_EQ(text->Rect.x, 0);
    // Points was left empty, so the same event has no line to give.
    EXPECT_EQ(GetLine(event, canvas.Renderer(), 800, 600), nullptr);

    text->Paint(canvas.Renderer());
    SDL_Rect changed = canvas.Changed(kBlack);
    EXPECT_GT(changed.w, 0);
    // Bounds rather than equality, because the glyphs need not touch the edges of the text's
    // rectangle.
    EXPECT_GE(changed.x, text->Rect.x);
    EXPECT_LE(changed.x + changed.w, text->Rect.x + text->Rect.w);
}

TEST_F(Media, EmptyTextMakesNothing) {
    Event event;
    event.FontSize = 30;
    EXPECT_EQ(GetText(event, canvas.Renderer(), 800, 600), nullptr);
}

TEST_F(Media, TextIsCentredThenMoved) {
    Event event;
    event.Text = "centre";
    event.FontSize = 30;
    event.Position = "center";
    event.X = -45;
    event.Y = 10;
    auto text = GetText(event, canvas.Renderer(), 800, 600);
    ASSERT_NE(text, nullptr);
    // Half the width is rounded down before it is subtracted, which matters for odd widths: a text
    // 101 wide lands at 400 - 50 - 45 = 305, while (800 - 101) / 2 - 45 would give 304.
    EXPECT_EQ(text->Rect.x, 400 - text->Rect.w / 2 - 45);
    EXPECT_EQ(text->Rect.y, 300 - text->Rect.h / 2 + 10);
}

TEST_F(Media, FontFailureIsLoggedAndTriedAgainNextTime) {
    Event event;
    event.Text = "x";
    event.Font = "/nonexistent/lumra-font.ttf";
    event.FontSize = 12;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(GetText(event, canvas.Renderer(), 800, 600), nullptr);
    EXPECT_EQ(GetText(event, canvas.Renderer(), 800, 600), nullptr);
    // Two lines for each attempt, the opening and the error. A remembered failure would leave out
    // the second opening, which lines[2] shows did take place.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(Opening font "/nonexistent/lumra-font.ttf")");
    EXPECT_FALSE(lines[1].empty()) << "the loader's error, on a line of its own";
    EXPECT_EQ(lines[2], lines[0]);
}

TEST_F(Media, LoadFontReusesTheCachedFont) {
    Event event;
    event.Font = "FreeSerif";
    event.FontSize = 17;
    auto first = LoadFont(event);
    ASSERT_TRUE(first.has_value()) << first.error().text;
    // Capturing starts after the first load, since what that one logs depends on whether an
    // earlier test in this process already loaded the font.
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    auto second = LoadFont(event);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second);
    // The bare name has become a path under asset/font, and the size is part of the cache key, so
    // the same font at another size is another entry.
    EXPECT_EQ(lines, (std::vector<std::string>{"Using cached font asset/font/FreeSerif.ttf:17"}));
}

TEST_F(Media, CopiesOfARecordShareThePictureAndTheText) {
    // The process id keeps test processes running side by side from using each other's file.
    std::string path = testing::TempDir() + "lumra_media_" + std::to_string(getpid()) + "_copy.png";
    // The same 4:3 shape as the canvas, so scaling down by 5 fills it exactly: 4000 / 5 = 800 and
    // 3000 / 5 = 600.
    ASSERT_TRUE(Canvas::WritePicture(path, 4000, 3000, SDL_Color{0, 0, 255, 255}));
    Event event;
    event.ImageURI = path;
    event.Text = "copies";
    event.FontSize = 40;
    event.Position = "center";
    RecordMedia media(event, canvas.Renderer(), 800, 600);
    auto image = media.NextImage();
    ASSERT_TRUE(image.has_value()) << image.error().text;
    std::remove(path.c_str());  // read once: the later copies do not need the file
    auto again = media.NextImage();
    ASSERT_TRUE(again.has_value()) << again.error().text;
    EXPECT_EQ((*again)->Rect.w, 800);
    EXPECT_EQ((*again)->Rect.h, 600);

    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    auto text = media.NextText();
    // The count itself is not fixed, as the font may or may not be cached by now; the test only
    // needs the second copy to add nothing to it.
    size_t linesOfTheFirst = lines.size();
    auto text2 = media.NextText();
    EXPECT_EQ(lines.size(), linesOfTheFirst) << "the font is asked for once a record";
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text2, nullptr);
    // Compares pointers: both copies hold one texture, while each has its own Rect.
    EXPECT_EQ(text->Texture(), text2->Texture());
    EXPECT_EQ(text->Rect.x, text2->Rect.x);
    EXPECT_EQ(text->Rect.w, text2->Rect.w);
    EXPECT_EQ(text->Rect.x, 400 - text->Rect.w / 2);
}

TEST_F(Media, FontSizeOverTheLimitIsRefusedOncePerRecord) {
    Event event;
    event.Text = "W";
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    // One past the limit on either side, a plainly large size, and 2^32 + 30, which would pass as
    // an ordinary 30 if it were cut to 32 bits before the check.
    for (int64_t size :
         {kMaxFontSize + 1, int64_t{12000}, -kMaxFontSize - 1, (int64_t{1} << 32) + 30}) {
        lines.clear();
        event.FontSize = size;
        // A new record for each size, because the refusal is remembered by the record.
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        EXPECT_EQ(media.NextText(), nullptr) << size;
        EXPECT_EQ(media.NextText(), nullptr) << size;
        // One line for two requests, and that line is the refusal, so no font opening was logged
        // before it.
        ASSERT_EQ(lines.size(), 1u) << size;
        EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
    }
}

// A record's colour is read once, however many copies, texts and lines it makes; a long one
// is quoted once a line.
TEST_F(Media, ColourIsReadAndLoggedOnceARecord) {
    Event event;
    event.Text = "x";
    event.FontSize = 20;
    // Gives NextLine something to make, so that both users of the colour run in each round.
    event.Points = {0, 0, 10, 10};
    for (const std::string& colour : {std::string("00ff00"), std::string(10'000, 'z')}) {
        event.FontColor = colour;
        lines.clear();
        LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        for (int copy = 0; copy < 100; ++copy) {
            ASSERT_NE(media.NextText(), nullptr);
            ASSERT_NE(media.NextLine(), nullptr);
        }
        // The line starting with "r=" reports the colour's values. It is expected once for the
        // unreadable colour too.
        auto values = std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("r="); });
        EXPECT_EQ(values, 1) << colour.size();
        size_t bytes = 0;
        for (const std::string& line : lines) bytes += line.size();
        // For the 10,000 character colour the limit is 41,000 bytes. Quoting it for each of the
        // 100 copies would take a million.
        EXPECT_LT(bytes, 4 * colour.size() + 1000) << "three failure lines, one quoting each";
    }
}

// The log of one record is bounded: a record naming a long missing path a hundred times logs
// its first GetImage lines and then one line for the rest.
TEST_F(Media, ARecordsLogIsBounded) {
    Event event;
    event.ImageURI = "/nonexistent/" + std::string(100'000, 'p');
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    {
        // The record ends with the inner block, before `lines` is examined, so that its closing
        // line about what was left out is already there.
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        for (int copy = 0; copy < 100; ++copy) {
            auto image = media.NextImage();
            ASSERT_FALSE(image.has_value());
            // Logged by the test, not by the record, yet it counts: lines logged while the record
            // is alive use up its allowance.
            Log("GetImage: " + image.error().text);
        }
    }
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    // The extra 200 bytes leave room for the closing line.
    EXPECT_LE(bytes, kMaxRecordLogBytes + 200);
    ASSERT_FALSE(lines.empty());
    // A hundred lines stay under the line limit, so it is the byte limit that stops them: the
    // first long line is written and the other 99 are counted.
    EXPECT_EQ(lines.back(), "99 more log lines of this record left out: over 128 lines or " +
                                std::to_string(kMaxRecordLogBytes) + " bytes");

    // Short lines: the first kMaxRecordLogLines are written.
    lines.clear();
    {
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        for (size_t i = 0; i < kMaxRecordLogLines + 5; ++i) Log("line");
    }
    // The written lines plus the closing one. With the limit of 128 named in the message above,
    // 133 calls give 129 lines.
    EXPECT_EQ(lines.size(), kMaxRecordLogLines + 1);
    EXPECT_EQ(lines.back().substr(0, 35), "5 more log lines of this record lef");
}

TEST_F(Media, LineNeedsExactlyFourNumbers) {
    Event event;
    event.FontColor = "red";
    event.Position = "center";  // lines are not placed
    event.X = 300;
    // Too few, too many and none: a short list is not padded, and a long one is not cut to its
    // first four numbers.
    for (auto points : {std::vector<int64_t>{1, 2}, std::vector<int64_t>{1, 2, 3, 4, 5, 6},
                        std::vector<int64_t>{}}) {
        event.Points = points;
        EXPECT_EQ(GetLine(event, canvas.Renderer(), 800, 600), nullptr);
    }
    event.Points = {10, 20, 90, 20};
    auto line = GetLine(event, canvas.Renderer(), 800, 600);
    ASSERT_NE(line, nullptr);
    line->Paint(canvas.Renderer());
    EXPECT_TRUE(test::SameRGB(canvas.At(50, 20), SDL_Color{255, 0, 0, 255}));
    // Had X been added, the point checked above would have moved here, from 50 to 50 + 300.
    EXPECT_TRUE(test::SameRGB(canvas.At(350, 20), kBlack));
}

TEST_F(Media, BigPictureFillsTheWindowInTheCorner) {
    std::string path = testing::TempDir() + "lumra_media_" + std::to_string(getpid()) + "_big.png";
    ASSERT_TRUE(Canvas::WritePicture(path, 1600, 1200, SDL_Color{0, 0, 255, 255}));
    Event event;
    event.ImageURI = path;
    // Once halved to 800 x 600 the picture leaves no room to align, so the corner is 0, 0 and only
    // X and Y move it, even past the canvas edge.
    event.Position = "bottom-right";
    event.X = 3;
    event.Y = 4;
    auto image = GetImage(event, canvas.Renderer(), 800, 600);
    // Removed before the assertion, which would otherwise leave the file behind when it fails.
    std::remove(path.c_str());
    ASSERT_TRUE(image.has_value()) << image.error().text;
    SDL_Rect r = (*image)->Rect;
    EXPECT_EQ(r.w, 800);
    EXPECT_EQ(r.h, 600);
    EXPECT_EQ(r.x, 3);
    EXPECT_EQ(r.y, 4);
}

TEST_F(Media, FadeOutWrapsALineAndDimsIt) {
    FakeClock clock;
    Event event;
    event.FontColor = "white";
    event.Points = {0, 5, 100, 5};
    event.Delay = 1;
    event.DimSpeed = 100;
    event.Code = kCodeFadeOut;
    auto prop = applyEffect(event, GetLine(event, canvas.Renderer(), 800, 600), clock);
    ASSERT_NE(dynamic_cast<Dimmer*>(prop.get()), nullptr);

    std::vector<int> seen;
    // The first time is the last nanosecond of the delay and the second is one past it. The last
    // three are equal, which shows that the fade advances with each paint and not with the clock.
    for (int64_t at : {int64_t{1'000'000'000}, int64_t{1'000'000'001}, int64_t{2'000'000'000},
                       int64_t{2'000'000'000}, int64_t{2'000'000'000}}) {
        clock.now = at;
        // Without a fresh background the final paint, which draws nothing visible, would leave the
        // previous 55 to be read.
        canvas.Fill(kBlack);
        prop->Paint(canvas.Renderer());
        seen.push_back(canvas.At(50, 5).r);
    }
    // Shown unchanged for Delay seconds, then 255, 155, 55 and gone.
    const std::vector<int> want{255, 255, 155, 55, 0};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(seen[i], want[i], 1) << i;
}

// The default fade (DimSpeed 3) ends at alpha 0 exactly; the picture's texture is freed then,
// not at the next clear.
TEST_F(Media, FinishedDefaultFadeFreesTheTexture) {
    std::string path = testing::TempDir() + "lumra_media_" + std::to_string(getpid()) + "_fade.png";
    ASSERT_TRUE(Canvas::WritePicture(path, 40, 30, SDL_Color{0, 0, 255, 255}));
    FakeClock clock;
    Event event;
    event.ImageURI = path;
    event.Delay = 1;
    event.DimSpeed = 3;
    event.Code = kCodeFadeOut;
    auto image = GetImage(event, canvas.Renderer(), 800, 600);
    std::remove(path.c_str());
    ASSERT_TRUE(image.has_value()) << image.error().text;
    // A weak pointer, so that the test itself does not keep the texture alive.
    std::weak_ptr<SDL_Texture> texture = (*image)->Texture();
    auto prop = applyEffect(event, std::move(*image), clock);
    // Just past the one second delay, so each paint below is a step of the fade.
    clock.now = 1'000'000'001;
    int painted = 0;
    // The cap makes a fade that never ends fail the count below instead of hanging the test.
    while (As<Effect>(*prop)->IsActive() && painted < 1000) {
        canvas.Fill(kBlack);
        prop->Paint(canvas.Renderer());
        ++painted;
        if (painted < 85) {
            EXPECT_FALSE(texture.expired()) << painted;
        }
    }
    // 255 / 3 = 85 steps: the first paint shows 255, the 85th shows 255 - 84 * 3 = 3, and the
    // alpha is 0 after it.
    EXPECT_EQ(painted, 85);
    EXPECT_TRUE(texture.expired());
    EXPECT_FALSE(As<Killable>(*prop)->IsDead()) << "neither active nor dead, as specified";
}

// A text far larger than the canvas keeps a texture of what shows on it, and shows exactly
// what the whole text showed, wherever it is placed.
TEST_F(Media, TextKeepsOnlyWhatShowsAndShowsTheSame) {
    Event event;
    event.Text = "ABCDEFGHIJ0";
    event.FontSize = 300;
    event.FontColor = "ffcc00";
    // The reference picture: the whole text rendered into one texture, painted at the given corner
    // and sampled at every third row and second column.
    auto whole = [&](const SDL_Rect& at) {
        auto font = LoadFont(event);
        auto line = NewTextLine(event.Text, at.x, at.y, font->get(), Color(event.FontColor),
                                canvas.Renderer());
        canvas.Fill(kBlack);
        line->Paint(canvas.Renderer());
        std::vector<SDL_Color> pixels;
        for (int y = 0; y < 600; y += 3)
            for (int x = 0; x < 800; x += 2) pixels.push_back(canvas.At(x, y));
        return pixels;
    };
    struct Placing {
        const char* position;
        int32_t x, y;
    };
    // Uncut at the top left corner, cut on both sides, begun left of the canvas, aligned to a
    // corner, and at a place not known beforehand.
    for (Placing p : {Placing{"", 0, 0}, Placing{"center", -45, 30}, Placing{"", -700, 250},
                      Placing{"bottom-right", 0, 0}, Placing{"random", 0, 0}}) {
        event.Position = p.position;
        event.X = p.x;
        event.Y = p.y;
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        for (int copy = 0; copy < 3; ++copy) {
            auto text = media.NextText();
            ASSERT_NE(text, nullptr);
            int w = 0, h = 0;
            SDL_QueryTexture(text->Texture().get(), nullptr, nullptr, &w, &h);
            EXPECT_LE(w, 800) << p.position << p.x;
            EXPECT_LE(h, 600) << p.position << p.x;
            // Rect keeps the size of the full text although the texture is smaller, so placing
            // still works from the whole width.
            EXPECT_GT(text->Rect.w, 800) << "the text itself is wider than the canvas";
            canvas.Fill(kBlack);
            text->Paint(canvas.Renderer());
            std::vector<SDL_Color> pixels;
            for (int y = 0; y < 600; y += 3)
                for (int x = 0; x < 800; x += 2) pixels.push_back(canvas.At(x, y));
            // Called only after `pixels` is filled, since it repaints the same canvas. It takes
            // the copy's own Rect because a random place can be learned only from the copy.
            auto expected = whole(text->Rect);
            ASSERT_EQ(pixels.size(), expected.size());
            size_t differ = 0;
            for (size_t i = 0; i < pixels.size(); ++i)
                differ += !test::operator==(pixels[i], expected[i]);
            EXPECT_EQ(differ, 0u) << p.position << " " << p.x << " copy " << copy;
        }
    }
    // A text wholly outside the canvas keeps no texture at all.
    event.Position = "";
    // Far right of the 800 pixel canvas. The text object still exists; only its texture is null.
    event.X = 5000;
    auto away = RecordMedia(event, canvas.Renderer(), 800, 600).NextText();
    ASSERT_NE(away, nullptr);
    EXPECT_EQ(away->Texture(), nullptr);
}

TEST_F(Media, PulseWrapsDimmableProps) {
    Event event;
    event.Points = {0, 0, 1, 1};
    event.Delay = 2;
    event.Code = kCodePulse;
    auto prop = applyEffect(event, GetLine(event, canvas.Renderer(), 800, 600));
    EXPECT_NE(dynamic_cast<Pulser*>(prop.get()), nullptr);
    EXPECT_TRUE(As<Effect>(*prop)->IsActive());
}

TEST_F(Media, OtherCodesAndOtherPropsStayUnwrapped) {
    Event event;
    event.Points = {0, 0, 1, 1};
    for (int32_t code : {int32_t{kCodeNone}, int32_t{kCodeClear}, int32_t{kCodeRm}, 0, 11}) {
        auto line = GetLine(event, canvas.Renderer(), 800, 600);
        // Taken before the move, so the comparison shows that the very same object comes back and
        // not a wrapper around it.
        Painter* raw = line.get();
        event.Code = code;
        EXPECT_EQ(applyEffect(event, std::move(line)).get(), raw) << code;
    }
    auto layer = NewLayer();
    Painter* raw = layer.get();
    // This code wraps a line, as tested above, but a layer comes back as it was.
    event.Code = kCodeFadeOut;
    EXPECT_EQ(applyEffect(event, std::move(layer)).get(), raw);
}

TEST_F(Media, HugeDelayKeepsThePropShown) {
    // Delay * 10^9 does not fit in 64 bits: the visible time saturates instead of wrapping
    // into the past.
    FakeClock clock;
    Event event;
    event.Points = {0, 0, 1, 1};
    // The smallest delay that overflows: 9223372037 seconds is 9223372037000000000 ns, just above
    // the largest int64_t, 9223372036854775807.
    event.Delay = std::numeric_limits<int64_t>::max() / 1'000'000'000 + 1;
    event.DimSpeed = 3;
    event.Code = kCodeFadeOut;
    auto prop = applyEffect(event, GetLine(event, canvas.Renderer(), 800, 600), clock);
    clock.now = 1'000'000'000;
    prop->Paint(canvas.Renderer());
    // A paint after the visible time lowers the alpha by DimSpeed, so an end that had wrapped into
    // the past would leave 252 here.
    EXPECT_FLOAT_EQ(dynamic_cast<Dimmer&>(*prop).Alpha(), 255);
}

}  // namespace
}  // namespace lumra
