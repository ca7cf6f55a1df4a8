/*
 * Checks text lines by the pixels they leave and by what they log. Each test gets a freshly
 * blackened canvas, makes a line with NewTextLine from a font the fixture opens, paints it and
 * reads the canvas back. SDL_ttf is started once before the first test, since fonts can be opened
 * only after that. The later tests cover lines that end up without a texture: these are still
 * returned as objects, and the reason goes to the log.
 */
#include "media/text.h"

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../prop/canvas.h"
#include "base/log.h"
#include "tests/support/colours.h"

namespace lumra {
namespace {

using namespace test;

using test::Canvas;
using test::operator==;

// Text lines rendered with FreeSans and drawn with SDL's software renderer.
class Text : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(TTF_Init(), 0) << TTF_GetError(); }

    void SetUp() override {
        ASSERT_TRUE(canvas.Ok()) << SDL_GetError();
        canvas.Fill(kBlack);
    }

    // The fixture owns the font and closes it in TearDown, so a test must not close it. The latest
    // one stays reachable as fonts.back().
    TTF_Font* font(int size) {
        TTF_Font* f = TTF_OpenFont(test::kFreeSansPath, size);
        EXPECT_NE(f, nullptr) << TTF_GetError();
        fonts.push_back(f);
        return f;
    }
    void TearDown() override {
        // The lines a test makes are locals of its body, so they are gone before their fonts are
        // closed here and before the canvas is destroyed.
        for (TTF_Font* f : fonts) TTF_CloseFont(f);
    }

    Canvas canvas{200, 100};
    std::vector<TTF_Font*> fonts;
};

TEST_F(Text, TextPaintsItsColourInsideItsRectOnly) {
    auto text = NewTextLine("Hello", 20, 30, font(30), kRed, canvas.Renderer());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Rect.x, 20);
    EXPECT_EQ(text->Rect.y, 30);
    int w = 0, h = 0;
    // Measured with the very font the line was made with, so the expected size holds for whatever
    // metrics the font file has.
    TTF_SizeUTF8(fonts.back(), "Hello", &w, &h);
    EXPECT_EQ(text->Rect.w, w);
    EXPECT_EQ(text->Rect.h, h);

    // A line is active until it has been painted once.
    EXPECT_TRUE(text->IsActive());
    text->Paint(canvas.Renderer());
    EXPECT_FALSE(text->IsActive());

    int coloured = 0;
    for (int y = 0; y < canvas.H(); ++y)
        for (int x = 0; x < canvas.W(); ++x) {
            SDL_Color c = canvas.At(x, y);
            if (test::SameRGB(c, kBlack)) continue;
            ++coloured;
            EXPECT_TRUE(x >= 20 && x < 20 + w && y >= 30 && y < 30 + h) << x << "," << y;
            // Smoothed glyph edges mix red with the black background, which gives darker reds but
            // never any green or blue.
            EXPECT_EQ(c.g, 0);
            EXPECT_EQ(c.b, 0);
            EXPECT_GT(c.r, 0);
        }
    // Without this, a Paint that drew nothing would pass the loop above.
    EXPECT_GT(coloured, 100);
}

TEST_F(Text, TextAlphaDimsThePixels) {
    auto bright = NewTextLine("I", 0, 0, font(60), kRed, canvas.Renderer());
    bright->Paint(canvas.Renderer());
    int brightest = 0;
    for (int y = 0; y < canvas.H(); ++y)
        for (int x = 0; x < 60; ++x) brightest = std::max<int>(brightest, canvas.At(x, y).r);

    // Wiped first, or the full red of the first painting would remain and hide the dimmed one.
    canvas.Fill(kBlack);
    ASSERT_TRUE(bright->SetAlphaMod(64).has_value());
    bright->Paint(canvas.Renderer());
    int dimmed = 0;
    for (int y = 0; y < canvas.H(); ++y)
        for (int x = 0; x < 60; ++x) dimmed = std::max<int>(dimmed, canvas.At(x, y).r);
    EXPECT_EQ(brightest, 255);
    // Full red at alpha 64 over black is 255 * 64 / 255 = 64; the margin of 2 leaves room for
    // rounding in the blend.
    EXPECT_NEAR(dimmed, 64, 2);
}

TEST_F(Text, EmptyTextKeepsTheSizeMeasuredForNothing) {
    auto text = NewTextLine("", 5, 6, font(20), kRed, canvas.Renderer());
    EXPECT_EQ(text->Rect.w, 0);
    // The height comes from the font, so it is there even without a glyph.
    EXPECT_GT(text->Rect.h, 0);
    EXPECT_TRUE(text->SetAlphaMod(10).has_value()) << "a blank was rendered";
    text->Paint(canvas.Renderer());
    EXPECT_EQ(canvas.Changed(kBlack).w, 0);
}

TEST_F(Text, TextWithoutFontIsLoggedAndPaintsNothing) {
    std::vector<std::string> lines;
    // Declared after `lines`, which its callback writes to, so the capture ends before the vector
    // is destroyed.
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    auto text = NewTextLine("Hello", 5, 6, nullptr, kRed, canvas.Renderer());
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"Hello\""), std::string::npos) << lines.back();
    text->Paint(canvas.Renderer());
    EXPECT_EQ(canvas.Changed(kBlack).w, 0);
    // Painting ends the active state even when there is nothing to draw.
    EXPECT_FALSE(text->IsActive());
    text->Destroy();
    EXPECT_TRUE(text->IsDead());
}

TEST_F(Text, TextIsRenderedBlended) {
    auto text = NewTextLine("x", 0, 0, font(20), kRed, canvas.Renderer());
    ASSERT_NE(text->Texture(), nullptr);
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(text->Texture().get(), &mode);
    // Without blending, the transparent pixels around the glyphs would overwrite the picture
    // behind the text.
    EXPECT_EQ(mode, SDL_BLENDMODE_BLEND);
}

TEST_F(Text, TextsOverTheBudgetsAreRefusedBeforeRendering) {
    std::vector<std::string> lines;
    LogCapture capture([&](std::string_view line) { lines.emplace_back(line); });
    // Longer than a text may be: refused before layout, and not quoted whole.
    std::string longText(kMaxTextBytes + 1, 'x');
    // One byte over the limit, the smallest length that is refused.
    auto tooLong = NewTextLine(longText, 1, 2, font(10), kRed, canvas.Renderer());
    ASSERT_NE(tooLong, nullptr);
    EXPECT_EQ(tooLong->Texture(), nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(lines[0].size(), 200u) << lines[0];

    // Measured larger than a texture may be: refused before rendering, with its size kept.
    lines.clear();
    auto tooLarge = NewTextLine(std::string(200, 'W'), 1, 2, font(400), kRed, canvas.Renderer());
    EXPECT_EQ(tooLarge->Texture(), nullptr);
    // Widened before multiplying, so the area cannot overflow an int.
    EXPECT_GT(int64_t{tooLarge->Rect.w} * tooLarge->Rect.h, kMaxTextPixels);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused"), std::string::npos) << lines[0];
    EXPECT_LT(lines[0].size(), 400u) << "the quoted text is cut";

    // A 30-character title at 300 points is no stretch.
    lines.clear();
    // Guards the budgets from the other side: a large but ordinary title must be rendered without
    // a word in the log.
    auto title = NewTextLine(std::string(30, 'W'), 0, 0, font(300), kRed, canvas.Renderer());
    EXPECT_NE(title->Texture(), nullptr);
    EXPECT_TRUE(lines.empty()) << lines[0];
}

}  // namespace
}  // namespace lumra
