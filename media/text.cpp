/*
 * Turns a string into a surface, then the surface, or the part of it inside a canvas, into the
 * texture of a text line. A failure while rendering travels on as a null surface and ends as a
 * line that paints nothing, so callers get a line either way. In the part rectangle a negative
 * width stands for the whole text and a zero width for none of it.
 */
#include "media/text.h"

#include <algorithm>

#include "base/log.h"
#include "base/quote.h"

namespace lumra {

namespace {

// The shown text of a log line: at most this many bytes of it are quoted.
constexpr size_t kQuotedTextBytes = 256;

std::string quoteText(const std::string& text) {
    if (text.size() <= kQuotedTextBytes) return Quote(text);
    return Quote(text.substr(0, kQuotedTextBytes)) + " (cut, " + std::to_string(text.size()) +
           " bytes)";
}

}  // namespace

RenderedText RenderText(const std::string& text, TTF_Font* font, SDL_Color colour) {
    if (text.size() > kMaxTextBytes) {
        Logf("Text of %zu bytes refused: over the limit of %zu bytes", text.size(), kMaxTextBytes);
        return {};
    }
    int w = 0, h = 0;
    if (font == nullptr || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
        Logf("Text %s cannot be measured: %s", quoteText(text).c_str(),
             font == nullptr ? "no font" : TTF_GetError());
        // A failed measurement counts as 0 x 0, which passes the pixel limit below; with a font,
        // rendering is still tried.
        w = h = 0;
    }
    // Widened before multiplying, since the product of two ints can overflow. 100000 x 100 is 10
    // million pixels and is refused, but the measured size is still returned.
    if (int64_t{w} * h > kMaxTextPixels) {
        Logf("Text %s refused: %d x %d pixels is over the limit of %lld pixels",
             quoteText(text).c_str(), w, h, static_cast<long long>(kMaxTextPixels));
        return {nullptr, w, h};
    }
    // SDL_ttf refuses text of zero width, so an empty text is rendered as a space.
    SDLSurfaceUniquePtr surface(
        font == nullptr ? nullptr
                        : TTF_RenderUTF8_Blended(font, text.empty() ? " " : text.c_str(), colour));
    if (!surface) {
        Logf("Text %s cannot be rendered: %s", quoteText(text).c_str(),
             font == nullptr ? "no font" : TTF_GetError());
        return {nullptr, w, h};
    }
    return {std::move(surface), w, h};
}

std::unique_ptr<TextLine> NewTextLine(const RenderedText& rendered, SDL_Rect rect,
                                      std::optional<SDL_Rect> canvas, SDL_Renderer* renderer) {
    auto nothing = [&](SDL_Rect part) {
        // The text line still takes its place on the stage; it just paints nothing.
        return std::make_unique<TextLine>(std::shared_ptr<SDL_Texture>(), rect, part);
    };
    SDL_Surface* surface = rendered.surface.get();
    if (surface == nullptr) return nothing(SDL_Rect{0, 0, -1, -1});
    // What of the text falls inside the canvas, in the text's own pixels. Only a surface drawn
    // at the measured size is copied pixel for pixel (the blank of an empty text is not).
    SDL_Rect part{0, 0, -1, -1};
    // For a text at x -50, 300 wide, on a canvas from 0 to 200, left is 0 and right is 200, so the
    // part starts at 50 and is 200 wide.
    if (canvas && surface->w == rect.w && surface->h == rect.h) {
        int64_t left = std::max<int64_t>(rect.x, canvas->x);
        int64_t top = std::max<int64_t>(rect.y, canvas->y);
        int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.w, int64_t{canvas->x} + canvas->w);
        int64_t bottom =
            std::min<int64_t>(int64_t{rect.y} + rect.h, int64_t{canvas->y} + canvas->h);
        if (right <= left || bottom <= top) return nothing(SDL_Rect{0, 0, 0, 0});
        part = SDL_Rect{static_cast<int>(left - rect.x), static_cast<int>(top - rect.y),
                        static_cast<int>(right - left), static_cast<int>(bottom - top)};
        // Wholly inside the canvas: back to the whole-text mark, so no view is made.
        if (part.w == rect.w && part.h == rect.h) part = SDL_Rect{0, 0, -1, -1};
    }
    SDLSurfaceUniquePtr view;
    // The view borrows the surface's pixels and keeps its pitch, so each row steps over the
    // columns left out. The surface must outlive it.
    if (part.w >= 0) {
        // A surface over the part's pixels in place: nothing is copied but the texture.
        auto* pixels = static_cast<uint8_t*>(surface->pixels) + size_t(part.y) * surface->pitch +
                       size_t(part.x) * surface->format->BytesPerPixel;
        view.reset(SDL_CreateRGBSurfaceWithFormatFrom(pixels, part.w, part.h,
                                                      surface->format->BitsPerPixel, surface->pitch,
                                                      surface->format->format));
        SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
        if (view) {
            // SDL gives a texture the blend mode of its surface, so the view has to carry the
            // original's.
            SDL_GetSurfaceBlendMode(surface, &mode);
            SDL_SetSurfaceBlendMode(view.get(), mode);
        }
    }
    // If the view could not be made, the texture stays null rather than falling back to the whole
    // surface, which would not match the part.
    SDLTextureUniquePtr texture(
        view || part.w < 0 ? SDL_CreateTextureFromSurface(renderer, view ? view.get() : surface)
                           : nullptr);
    if (!texture) {
        Logf("Text of %d x %d pixels cannot be made a texture: %s", rendered.w, rendered.h,
             SDL_GetError());
        return nothing(SDL_Rect{0, 0, 0, 0});
    }
    return std::make_unique<TextLine>(std::move(texture), rect, part);
}

// Without a canvas nothing is cut. The surface can go on return, as the texture has its own copy
// of the pixels.
std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer) {
    RenderedText rendered = RenderText(text, font, colour);
    return NewTextLine(rendered, SDL_Rect{x, y, rendered.w, rendered.h}, std::nullopt, renderer);
}

}  // namespace lumra
