#include "prop/props.h"

#include <algorithm>
#include <limits>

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

// num / den rounded to the nearest integer, halves away from zero; den is not 0.
int64_t divRound(__int128 num, int64_t den) {
    if (den < 0) num = -num, den = -den;
    __int128 half = den / 2;
    __int128 q = num >= 0 ? (num + half) / den : -((-num + half) / den);
    return static_cast<int64_t>(q);
}

}  // namespace

void TexturedProp::Paint(SDL_Renderer* renderer) {
    active = false;
    if (!texture) return;
    // An opaque picture blended at full alpha gives exactly its own pixels; copying it without
    // blending gives the same and costs far less when a hundred copies cover the window.
    if (opaque)
        SDL_SetTextureBlendMode(texture.get(),
                                alpha == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    // Copies of a record share the texture; each paints with its own alpha.
    SDL_SetTextureAlphaMod(texture.get(), alpha);
    if (part.w < 0) {
        SDL_RenderCopy(renderer, texture.get(), nullptr, &Rect);
        return;
    }
    SDL_Rect shown{Rect.x + part.x, Rect.y + part.y, part.w, part.h};
    SDL_RenderCopy(renderer, texture.get(), nullptr, &shown);
}

void TexturedProp::Destroy() {
    dead = true;
    texture.reset();
}

Result<void> TexturedProp::SetAlphaMod(uint8_t value) {
    if (SDL_SetTextureAlphaMod(texture.get(), value) != 0) return Failure(SDL_GetError());
    alpha = value;
    return {};
}

void Image::FitTo(int32_t w, int32_t h) {
    FitSize(Rect.w, Rect.h, w, h);
}

RenderedText RenderText(const std::string& text, TTF_Font* font, SDL_Color colour) {
    if (text.size() > kMaxTextBytes) {
        Logf("Text of %zu bytes refused: over the limit of %zu bytes", text.size(), kMaxTextBytes);
        return {};
    }
    int w = 0, h = 0;
    if (font == nullptr || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) {
        Logf("Text %s cannot be measured: %s", quoteText(text).c_str(),
             font == nullptr ? "no font" : TTF_GetError());
        w = h = 0;
    }
    if (int64_t{w} * h > kMaxTextPixels) {
        Logf("Text %s refused: %d x %d pixels is over the limit of %lld pixels",
             quoteText(text).c_str(), w, h, static_cast<long long>(kMaxTextPixels));
        return {nullptr, w, h};
    }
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
    if (canvas && surface->w == rect.w && surface->h == rect.h) {
        int64_t left = std::max<int64_t>(rect.x, canvas->x);
        int64_t top = std::max<int64_t>(rect.y, canvas->y);
        int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.w, int64_t{canvas->x} + canvas->w);
        int64_t bottom =
            std::min<int64_t>(int64_t{rect.y} + rect.h, int64_t{canvas->y} + canvas->h);
        if (right <= left || bottom <= top) return nothing(SDL_Rect{0, 0, 0, 0});
        part = SDL_Rect{static_cast<int>(left - rect.x), static_cast<int>(top - rect.y),
                        static_cast<int>(right - left), static_cast<int>(bottom - top)};
        if (part.w == rect.w && part.h == rect.h) part = SDL_Rect{0, 0, -1, -1};
    }
    SDLSurfaceUniquePtr view;
    if (part.w >= 0) {
        // A surface over the part's pixels in place: nothing is copied but the texture.
        auto* pixels = static_cast<uint8_t*>(surface->pixels) + size_t(part.y) * surface->pitch +
                       size_t(part.x) * surface->format->BytesPerPixel;
        view.reset(SDL_CreateRGBSurfaceWithFormatFrom(pixels, part.w, part.h,
                                                      surface->format->BitsPerPixel, surface->pitch,
                                                      surface->format->format));
        SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
        if (view) {
            SDL_GetSurfaceBlendMode(surface, &mode);
            SDL_SetSurfaceBlendMode(view.get(), mode);
        }
    }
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

std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer) {
    RenderedText rendered = RenderText(text, font, colour);
    return NewTextLine(rendered, SDL_Rect{x, y, rendered.w, rendered.h}, std::nullopt, renderer);
}

std::optional<std::array<int32_t, 4>> ClipLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                               int32_t w, int32_t h) {
    // Window coordinates travel as 64-bit numbers; SDL takes their low 32 bits.
    int64_t ax = static_cast<int32_t>(x1), ay = static_cast<int32_t>(y1);
    int64_t bx = static_cast<int32_t>(x2), by = static_cast<int32_t>(y2);
    // A size not known: a window as large as any screen.
    constexpr int32_t kUnknownSize = 16384;
    if (w <= 0) w = kUnknownSize;
    if (h <= 0) h = kUnknownSize;
    // Widened by the window's own size, so that every line with its ends near the window is
    // drawn exactly as given; only far ends are moved, onto the border of this area.
    const int64_t left = -int64_t{w}, right = 2 * int64_t{w} - 1;
    const int64_t top = -int64_t{h}, bottom = 2 * int64_t{h} - 1;
    enum : int { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };
    auto outside = [&](int64_t x, int64_t y) {
        return (x < left    ? kLeft
                : x > right ? kRight
                            : 0) |
               (y < top      ? kTop
                : y > bottom ? kBottom
                             : 0);
    };
    // Each step puts one end on a border, taken on the line as given (not as clipped so far)
    // so that roundings do not add up; rounding may leave it just past another border, so a
    // few steps more than four can be needed.
    const int64_t ox = ax, oy = ay, dx = bx - ax, dy = by - ay;
    for (int step = 0; step < 16; ++step) {
        int a = outside(ax, ay), b = outside(bx, by);
        if ((a | b) == 0)
            return std::array<int32_t, 4>{static_cast<int32_t>(ax), static_cast<int32_t>(ay),
                                          static_cast<int32_t>(bx), static_cast<int32_t>(by)};
        if ((a & b) != 0) return std::nullopt;
        bool first = a != 0;
        int code = first ? a : b;
        // Differences reach 2^33 and so do their products' factors: 128-bit products.
        int64_t x, y;
        if (code & (kTop | kBottom)) {
            y = (code & kTop) ? top : bottom;
            x = ox + divRound(static_cast<__int128>(dx) * (y - oy), dy);
        } else {
            x = (code & kLeft) ? left : right;
            y = oy + divRound(static_cast<__int128>(dy) * (x - ox), dx);
        }
        if (first)
            ax = x, ay = y;
        else
            bx = x, by = y;
    }
    return std::nullopt;
}

void Line::Paint(SDL_Renderer* renderer) {
    SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, alpha);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // Clipped first: SDL may build every point of the line, and a line millions of pixels
    // long outside the window would cost gigabytes on each painted frame.
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    if (auto clipped = ClipLine(x1, y1, x2, y2, w, h))
        SDL_RenderDrawLine(renderer, (*clipped)[0], (*clipped)[1], (*clipped)[2], (*clipped)[3]);
}

}  // namespace lumra
