// The status bar's four figures, read off the saved picture: each text is rendered here with
// the bar's own font (FreeMono at 24 pixels, the file this build compiles in) and compared with
// the red ink at its place in the bar. The fourth figure, Loaded fonts, starts at x 680 and its
// number lies past the 800-pixel canvas's right edge: only its label can be seen.

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stage.h"

namespace lumra::test {
namespace {

constexpr int kBarTop = 600 - 44;
constexpr int kTextTop = kBarTop + 10;
constexpr int kTextLeft[] = {10, 180, 400, 680};

// Pixels of `text` as the bar draws it (red on black), as a mask of strong ink.
class BarFont {
public:
    BarFont() {
        TTF_Init();
        font = TTF_OpenFont(LUMRA_FREEMONO_FILE, 24);
    }
    ~BarFont() {
        if (font) TTF_CloseFont(font);
    }
    bool Ready() const { return font != nullptr; }

    // How many pixels of the bar differ from `text` at figure `index`: ink (red over half
    // strength) where the text has none, or none where it has. The label's words before the
    // colon are left out: a long FPS figure runs into the Events label (its place is fixed).
    int Mismatches(const Picture& picture, int index, const std::string& text) const {
        int labelWidth = 0;
        TTF_SizeUTF8(font, text.substr(0, text.find(':')).c_str(), &labelWidth, nullptr);
        SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), {255, 0, 0, 255});
        if (!rendered) return -1;
        SDL_Surface* rgba = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(rendered);
        int wrong = 0;
        int right = index < 3 ? kTextLeft[index + 1] : 800;
        for (int y = kTextTop; y < 600; ++y)
            for (int x = kTextLeft[index] + labelWidth; x < right; ++x) {
                int rx = x - kTextLeft[index], ry = y - kTextTop;
                int alpha = 0;
                if (rx < rgba->w && ry < rgba->h)
                    alpha =
                        static_cast<const uint8_t*>(rgba->pixels)[ry * rgba->pitch + 4 * rx + 3];
                if (alpha > 96 && alpha <= 160) continue;  // an edge: either way is right
                if ((alpha > 160) != (picture.At(x, y).r > 128)) ++wrong;
            }
        SDL_FreeSurface(rgba);
        return wrong;
    }

private:
    TTF_Font* font = nullptr;
};

// True when the bar shows `live` and an Events figure from `fewest` to `most`: a save is a
// record too, counted once it is handled, and a picture shows the frame painted before its own
// save. The FPS figure varies; the Loaded fonts figure lies past the canvas's right edge.
bool barShows(const BarFont& font, const Picture& p, int fewest, int most, int live) {
    bool events = false;
    for (int n = fewest; n <= most && !events; ++n)
        events = font.Mismatches(p, 1, "Events: " + std::to_string(n)) == 0;
    return events && font.Mismatches(p, 2, "Live objects: " + std::to_string(live)) == 0;
}

TEST(StatusBarTest, FiguresCountRecordsAndLiveGroups) {
    BarFont font;
    ASSERT_TRUE(font.Ready()) << TTF_GetError();
    StageFixture stage;
    // The splash's two records, then a clear: nothing live.
    stage.Client({"-bgc", "000000"}, "clear");
    int saves = 0;
    Picture cleared = stage.SaveUntil([&](const Picture& p) {
        ++saves;
        return barShows(font, p, 3, 2 + saves, 0);
    });
    EXPECT_GT(cleared.CountIf([](SDL_Color c) { return c.r > 128; }, {0, kBarTop, 180, 44}), 50)
        << "no FPS figure";
    EXPECT_GT(cleared.CountIf([](SDL_Color c) { return c.r > 128; }, {680, kBarTop, 120, 44}), 50)
        << "no Loaded fonts label";
    // A still text: one record more. The frame that first shows it counts it as live (not yet
    // painted), and a still stage is not painted again, so the figure stays.
    stage.Client({"-t", "x", "-f", "FreeSans", "-fs", "40", "-x", "300", "-y", "100"});
    int before = 4 + saves;
    stage.SaveUntil([&](const Picture& p) {
        ++saves;
        return barShows(font, p, before, 3 + saves, 1);
    });
    // A clear and a long fade_out: one live group, painted again in every frame.
    stage.Client({}, "clear");
    stage.Client({"-t", "y", "-e", "fade_out", "-d", "60", "-x", "300", "-y", "200"});
    stage.SaveUntil([&](const Picture& p) {
        return font.Mismatches(p, 2, "Live objects: 1") == 0 &&
               p.CountIf([](SDL_Color c) { return c.r > 200 && c.g > 200; }, {300, 200, 100, 60}) >
                   20;
    });
    EXPECT_EQ(stage.Quit(), 0);
}

}  // namespace
}  // namespace lumra::test
