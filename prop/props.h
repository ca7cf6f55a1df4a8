#pragma once
// The props that put something visible on the stage: Image, TextLine and Line.

#include <SDL.h>
#include <SDL_ttf.h>

#include <string>

#include "prop/roles.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

// A picture file drawn into Rect; the whole picture is scaled into it.
class Image final : public Painter, public Killable, public Effect, public Dimmable {
public:
    explicit Image(std::string path) : path(std::move(path)) {}

    SDL_Rect Rect{};

    // Reads the file and makes the texture; errors: "<image error>: <path>" or SDL's text.
    Result<void> Load(SDL_Renderer* renderer);
    // Shrinks Rect to fit into w x h, keeping the aspect ratio; never enlarges.
    void FitTo(int32_t w, int32_t h);

    void Paint(SDL_Renderer* renderer) override;
    bool IsActive() const override { return active; }
    bool IsDead() const override { return dead; }
    void Destroy() override;
    Result<void> SetAlphaMod(uint8_t alpha) override;

    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }
    Dimmable* AsDimmable() override { return this; }

private:
    std::string path;
    SDLTextureUniquePtr texture;
    bool dead = false;
    bool active = true;
};

// One line of text rendered with a TrueType font.
class TextLine final : public Painter, public Killable, public Effect, public Dimmable {
public:
    TextLine(SDLTextureUniquePtr texture, SDL_Rect rect)
        : Rect(rect), texture(std::move(texture)) {}

    SDL_Rect Rect{};

    void Paint(SDL_Renderer* renderer) override;
    bool IsActive() const override { return active; }
    bool IsDead() const override { return dead; }
    void Destroy() override;
    Result<void> SetAlphaMod(uint8_t alpha) override;

    Killable* AsKillable() override { return this; }
    Effect* AsEffect() override { return this; }
    Dimmable* AsDimmable() override { return this; }

private:
    SDLTextureUniquePtr texture;  // null when rendering failed: paints nothing
    bool dead = false;
    bool active = true;
};

// Renders `text` (a blank when empty) in blended mode.
Result<SDLTextureUniquePtr> CreateTexture(const std::string& text, SDL_Renderer* renderer,
                                          TTF_Font* font, SDL_Color colour);

// Measures and renders the text; Rect is (x, y, measured size). A failure is logged and gives a
// text line that paints nothing.
std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer);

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
