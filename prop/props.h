#pragma once
// The props that put something visible on the stage: Image, TextLine and Line.

#include <SDL.h>
#include <SDL_ttf.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "prop/picture.h"
#include "prop/roles.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

// A texture copied into Rect: what a picture and a line of text have in common. Copies of one
// record share one texture: each prop holds it, paints it with its own alpha and lets go of it
// in Destroy; the last holder frees it. A null texture paints nothing.
class TexturedProp : public Painter, public Killable, public Effect, public Dimmable {
public:
    SDL_Rect Rect{};

    void Paint(SDL_Renderer* renderer) override;
    bool IsActive() const override { return active; }
    bool IsDead() const override { return dead; }
    void Destroy() override;
    Result<void> SetAlphaMod(uint8_t alpha) override;

    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }
    Dimmable* AsDimmable() override { return this; }

    // The texture, for another copy of the same record.
    const std::shared_ptr<SDL_Texture>& Texture() const { return texture; }

    // The part of Rect the texture shows, relative to Rect; w < 0: the whole of Rect.
    const SDL_Rect& Part() const { return part; }

protected:
    TexturedProp(std::shared_ptr<SDL_Texture> texture, SDL_Rect rect, bool opaque,
                 SDL_Rect part = kWhole)
        : Rect(rect), texture(std::move(texture)), part(part), opaque(opaque) {}

    static constexpr SDL_Rect kWhole{0, 0, -1, -1};

private:
    std::shared_ptr<SDL_Texture> texture;
    // A part is copied pixel for pixel to where it lies in Rect: what lies outside it is not
    // kept, and would not have shown.
    SDL_Rect part;
    bool opaque;          // then, at full alpha, copying is blending: the cheaper way is taken
    uint8_t alpha = 255;  // this prop's own: the texture may be shared
    bool dead = false;
    bool active = true;
};

// A picture file drawn into Rect; the whole picture is scaled into it.
class Image final : public TexturedProp {
public:
    // An image of a picture already loaded; Rect is (0, 0, the picture's own size).
    explicit Image(const SharedPicture& picture)
        : TexturedProp(picture.texture, {0, 0, picture.width, picture.height}, picture.opaque) {}

    // Shrinks Rect to fit into w x h, keeping the aspect ratio; never enlarges.
    void FitTo(int32_t w, int32_t h);
};

// One line of text rendered with a TrueType font; the texture is null when rendering failed or
// was refused, and the line still takes its place.
class TextLine final : public TexturedProp {
public:
    // The texture holds the whole text, drawn into Rect; or only `part` of it (see Part).
    TextLine(std::shared_ptr<SDL_Texture> texture, SDL_Rect rect, SDL_Rect part = kWhole)
        : TexturedProp(std::move(texture), rect, false, part) {}
};

// A text longer than this is refused before layout: one line on a stage is far shorter, and
// laying out megabytes holds the frame loop for seconds.
inline constexpr size_t kMaxTextBytes = 4096;
// The rendered text of one prop is refused above this many pixels (measured before rendering):
// 4 bytes each, 32 MiB; a 30-character title at 300 points is about 3 megapixels.
inline constexpr int64_t kMaxTextPixels = 8'000'000;

// A text measured and rendered once, for the text lines that show it.
struct RenderedText {
    SDLSurfaceUniquePtr surface;  // null: it could not be rendered, or was refused
    int w = 0;                    // the measured size
    int h = 0;
};

// Measures and renders `text` (a blank when empty) in blended mode. A failure, or a text over
// the budgets above (refused before rendering), is logged and gives no surface.
RenderedText RenderText(const std::string& text, TTF_Font* font, SDL_Color colour);

// A text line of `rendered` with Rect = `rect` (at the measured size) whose texture keeps only
// the part of the text that lies inside `canvas` (all of it without one): a text far larger
// than the canvas holds no more than the canvas. Painted, it shows exactly what the whole text
// would show there.
std::unique_ptr<TextLine> NewTextLine(const RenderedText& rendered, SDL_Rect rect,
                                      std::optional<SDL_Rect> canvas, SDL_Renderer* renderer);

// Measures and renders the text; Rect is (x, y, measured size), and the texture holds it whole.
// A failure, or a text over the budgets above, is logged and gives a text line that paints
// nothing.
std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer);

// The part of the line from (x1, y1) to (x2, y2) that can show in a w x h window, as SDL's 32-bit
// coordinates: each coordinate is cut to its low 32 bits first, then the line is clipped, in 64
// bits, to the window widened by its own size on every side. A line with both ends in that
// area is returned as it is; nothing when the line misses it.
std::optional<std::array<int32_t, 4>> ClipLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                               int32_t w, int32_t h);

// A straight line between two points in window pixels.
class Line final : public Painter, public Killable, public Effect, public Dimmable {
public:
    Line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, SDL_Color color)
        : x1(x1), y1(y1), x2(x2), y2(y2), color(color) {}

    void Paint(SDL_Renderer* renderer) override;
    // A line never keeps the stage repainting: alive means inactive.
    bool IsActive() const override { return dead; }
    bool IsDead() const override { return dead; }
    void Destroy() override { dead = true; }
    Result<void> SetAlphaMod(uint8_t value) override {
        alpha = value;
        return {};
    }

    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }
    Dimmable* AsDimmable() override { return this; }

private:
    int64_t x1, y1, x2, y2;
    bool dead = false;
    SDL_Color color;
    uint8_t alpha = 255;
};

}  // namespace lumra
