#pragma once
// The props that put something visible on the stage: Image, TextLine and Line.

#include <SDL.h>

#include <array>
#include <memory>
#include <optional>

#include "prop/roles.h"

namespace lumra {

// A texture copied into Rect: what a picture and a line of text have in common. Copies of one
// record share one texture: each prop holds it, paints it with its own alpha and lets go of it
// in Destroy; the last holder frees it. A null texture paints nothing.
class TexturedProp : public Painter, public Killable, public Effect, public Dimmable {
public:
    SDL_Rect Rect{};

    void Paint(SDL_Renderer* renderer) override;
    // An opaque picture, whole, at full alpha, over all of `area`.
    bool Covers(const SDL_Rect& area) const override;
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

// A decoded picture's texture, sized as it is shown, and the size the file declares.
struct SharedPicture {
    std::shared_ptr<SDL_Texture> texture;  // the last prop to drop it frees it
    int32_t width = 0;                     // the picture's own size, before any fitting
    int32_t height = 0;
    bool opaque = false;  // no alpha channel and no colour key: every pixel covers what is below
};

// Shrinks w x h to fit into maxW x maxH keeping the aspect ratio, never enlarging: width first,
// then height, each quotient taken in double precision and truncated.
void FitSize(int32_t& w, int32_t& h, int32_t maxW, int32_t maxH);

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
