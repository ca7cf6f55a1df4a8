#include "prop/props.h"

#include <cmath>
#include <limits>

namespace lumra {

namespace {

// Truncates toward zero; values outside the 32-bit range saturate and NaN gives 0.
int32_t truncToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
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

bool TexturedProp::Covers(const SDL_Rect& area) const {
    return texture && opaque && alpha == 255 && part.w < 0 && area.w > 0 && area.h > 0 &&
           Rect.x <= 0 && Rect.y <= 0 && int64_t{Rect.x} + Rect.w >= area.w &&
           int64_t{Rect.y} + Rect.h >= area.h;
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

void FitSize(int32_t& w, int32_t& h, int32_t maxW, int32_t maxH) {
    if (w > maxW) {
        h = truncToInt32(static_cast<double>(maxW) / w * h);
        w = maxW;
    }
    if (h > maxH) {
        w = truncToInt32(static_cast<double>(maxH) / h * w);
        h = maxH;
    }
}

void Image::FitTo(int32_t w, int32_t h) {
    FitSize(Rect.w, Rect.h, w, h);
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
