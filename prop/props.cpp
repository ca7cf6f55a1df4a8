#include "prop/props.h"

#include <SDL_image.h>

#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/quote.h"

namespace lumra {

namespace {

// Truncates toward zero; values outside the 32-bit range saturate and NaN gives 0.
int32_t truncToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void copyTexture(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& rect) {
    if (texture != nullptr) SDL_RenderCopy(renderer, texture, nullptr, &rect);
}

Result<void> setTextureAlpha(SDL_Texture* texture, uint8_t alpha) {
    if (SDL_SetTextureAlphaMod(texture, alpha) != 0) return Failure(SDL_GetError());
    return {};
}

}  // namespace

Result<void> Image::Load(SDL_Renderer* renderer) {
    SDLSurfaceUniquePtr surface(IMG_Load(path.c_str()));
    if (!surface) return Failure(std::string(SDL_GetError()) + ": " + path);
    Rect = SDL_Rect{0, 0, surface->w, surface->h};
    SDLTextureUniquePtr made(SDL_CreateTextureFromSurface(renderer, surface.get()));
    if (!made) return Failure(SDL_GetError());
    SDL_SetTextureBlendMode(made.get(), SDL_BLENDMODE_BLEND);
    texture = std::move(made);
    return {};
}

void Image::FitTo(int32_t w, int32_t h) {
    if (Rect.w > w) {
        Rect.h = truncToInt32(static_cast<double>(w) / Rect.w * Rect.h);
        Rect.w = w;
    }
    if (Rect.h > h) {
        Rect.w = truncToInt32(static_cast<double>(h) / Rect.h * Rect.w);
        Rect.h = h;
    }
}

void Image::Paint(SDL_Renderer* renderer) {
    copyTexture(renderer, texture.get(), Rect);
    active = false;
}

void Image::Destroy() {
    dead = true;
    texture.reset();
}

Result<void> Image::SetAlphaMod(uint8_t alpha) {
    return setTextureAlpha(texture.get(), alpha);
}

void TextLine::Paint(SDL_Renderer* renderer) {
    copyTexture(renderer, texture.get(), Rect);
    active = false;
}

void TextLine::Destroy() {
    dead = true;
    texture.reset();
}

Result<void> TextLine::SetAlphaMod(uint8_t alpha) {
    return setTextureAlpha(texture.get(), alpha);
}

Result<SDLTextureUniquePtr> CreateTexture(const std::string& text, SDL_Renderer* renderer,
                                          TTF_Font* font, SDL_Color colour) {
    if (font == nullptr) return Failure("no font");
    const char* shown = text.empty() ? " " : text.c_str();
    SDLSurfaceUniquePtr surface(TTF_RenderUTF8_Blended(font, shown, colour));
    if (!surface) return Failure(TTF_GetError());
    SDLTextureUniquePtr texture(SDL_CreateTextureFromSurface(renderer, surface.get()));
    if (!texture) return Failure(SDL_GetError());
    return texture;
}

std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer) {
    int w = 0, h = 0;
    if (font == nullptr || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
        Logf("Text %s cannot be measured: %s", Quote(text).c_str(),
             font == nullptr ? "no font" : TTF_GetError());
        w = h = 0;
    }
    auto texture = CreateTexture(text, renderer, font, colour);
    if (!texture) {
        // The text line still takes its place on the stage; it just paints nothing.
        Logf("Text %s cannot be rendered: %s", Quote(text).c_str(), texture.error().text.c_str());
        return std::make_unique<TextLine>(nullptr, SDL_Rect{x, y, w, h});
    }
    return std::make_unique<TextLine>(std::move(*texture), SDL_Rect{x, y, w, h});
}

void Line::Paint(SDL_Renderer* renderer) {
    SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, alpha);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // Window coordinates travel as 64-bit numbers; SDL takes their low 32 bits.
    SDL_RenderDrawLine(renderer, static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                       static_cast<int>(y2));
}

}  // namespace lumra
