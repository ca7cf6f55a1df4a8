#include "media/media.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "../prop/canvas.h"
#include "base/log.h"
#include "media/fonts.h"
#include "prop/effects.h"
#include "prop/layer.h"

namespace lumra {
namespace {

using test::Canvas;

constexpr SDL_Color kBlack{0, 0, 0, 255};

class FakeClock final : public Clock {
public:
    int64_t NowNanos() const override { return now; }
    int64_t now = 0;
};

class Media : public testing::Test {
protected:
    void SetUp() override {
        Fonts();  // initialises SDL_ttf
        ASSERT_TRUE(canvas.Ok()) << SDL_GetError();
        canvas.Fill(kBlack);
    }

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
    ASSERT_GE(error.size(), 3u);
    EXPECT_EQ(error.substr(error.size() - 2), ": ") << "the empty path ends the text";

    auto text = GetText(event, canvas.Renderer(), 800, 600);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(text->Rect.w, 0);
    EXPECT_GT(text->Rect.h, 0);
    EXPECT_EQ(text->Rect.x, 0);
    EXPECT_EQ(GetLine(event, canvas.Renderer(), 800, 600), nullptr);

    text->Paint(canvas.Renderer());
    SDL_Rect changed = canvas.Changed(kBlack);
    EXPECT_GT(changed.w, 0);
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
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    auto second = LoadFont(event);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(lines, (std::vector<std::string>{"Using cached font asset/font/FreeSerif.ttf:17"}));
}

TEST_F(Media, CopiesOfARecordShareThePictureAndTheText) {
    std::string path = testing::TempDir() + "lumra_media_" + std::to_string(getpid()) + "_copy.png";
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

    auto text = media.NextText();
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    auto text2 = media.NextText();
    EXPECT_EQ(lines, (std::vector<std::string>{"Using cached font asset/font/FreeMono.ttf:40"}))
        << "each copy asks for its font, as before";
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text2, nullptr);
    EXPECT_EQ(text->Texture(), text2->Texture());
    EXPECT_EQ(text->Rect.x, text2->Rect.x);
    EXPECT_EQ(text->Rect.w, text2->Rect.w);
    EXPECT_EQ(text->Rect.x, 400 - text->Rect.w / 2);
}

TEST_F(Media, FontSizeOverTheLimitIsRefusedOncePerRecord) {
    Event event;
    event.Text = "W";
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    for (int64_t size :
         {kMaxFontSize + 1, int64_t{12000}, -kMaxFontSize - 1, (int64_t{1} << 32) + 30}) {
        lines.clear();
        event.FontSize = size;
        RecordMedia media(event, canvas.Renderer(), 800, 600);
        EXPECT_EQ(media.NextText(), nullptr) << size;
        EXPECT_EQ(media.NextText(), nullptr) << size;
        ASSERT_EQ(lines.size(), 1u) << size;
        EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
    }
}

TEST_F(Media, HexColourIsLoggedForEveryTextAndLine) {
    Event event;
    event.Text = "x";
    event.FontSize = 20;
    event.FontColor = "00ff00";
    event.Points = {0, 0, 10, 10};
    ASSERT_TRUE(LoadFont(event).has_value());
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    GetText(event, canvas.Renderer(), 800, 600);
    GetLine(event, canvas.Renderer(), 800, 600);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "r=0, g=255, b=0"), 2);
}

TEST_F(Media, LineNeedsExactlyFourNumbers) {
    Event event;
    event.FontColor = "red";
    event.Position = "center";  // lines are not placed
    event.X = 300;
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
    EXPECT_TRUE(test::SameRGB(canvas.At(350, 20), kBlack));
}

TEST_F(Media, BigPictureFillsTheWindowInTheCorner) {
    std::string path = testing::TempDir() + "lumra_media_" + std::to_string(getpid()) + "_big.png";
    ASSERT_TRUE(Canvas::WritePicture(path, 1600, 1200, SDL_Color{0, 0, 255, 255}));
    Event event;
    event.ImageURI = path;
    event.Position = "bottom-right";
    event.X = 3;
    event.Y = 4;
    auto image = GetImage(event, canvas.Renderer(), 800, 600);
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
    for (int64_t at : {int64_t{1'000'000'000}, int64_t{1'000'000'001}, int64_t{2'000'000'000},
                       int64_t{2'000'000'000}, int64_t{2'000'000'000}}) {
        clock.now = at;
        canvas.Fill(kBlack);
        prop->Paint(canvas.Renderer());
        seen.push_back(canvas.At(50, 5).r);
    }
    // Shown unchanged for Delay seconds, then 255, 155, 55 and gone.
    const std::vector<int> want{255, 255, 155, 55, 0};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(seen[i], want[i], 1) << i;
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
        Painter* raw = line.get();
        event.Code = code;
        EXPECT_EQ(applyEffect(event, std::move(line)).get(), raw) << code;
    }
    auto layer = NewLayer();
    Painter* raw = layer.get();
    event.Code = kCodeFadeOut;
    EXPECT_EQ(applyEffect(event, std::move(layer)).get(), raw);
}

TEST_F(Media, HugeDelayKeepsThePropShown) {
    // Delay * 10^9 does not fit in 64 bits: the visible time saturates instead of wrapping
    // into the past.
    FakeClock clock;
    Event event;
    event.Points = {0, 0, 1, 1};
    event.Delay = std::numeric_limits<int64_t>::max() / 1'000'000'000 + 1;
    event.DimSpeed = 3;
    event.Code = kCodeFadeOut;
    auto prop = applyEffect(event, GetLine(event, canvas.Renderer(), 800, 600), clock);
    clock.now = 1'000'000'000;
    prop->Paint(canvas.Renderer());
    EXPECT_FLOAT_EQ(dynamic_cast<Dimmer&>(*prop).Alpha(), 255);
}

}  // namespace
}  // namespace lumra
