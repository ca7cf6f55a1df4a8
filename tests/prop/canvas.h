#pragma once
// Off-screen drawing for tests: SDL's software renderer drawing into a surface whose pixels the
// test reads back. No window, no display.

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "prop/sdl_ptrs.h"

namespace lumra::test {

inline bool operator==(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Blending may round the target's alpha down by one: pictures are compared by colour only.
inline bool SameRGB(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The font file this build compiles in as FreeSans (the cache variable LUMRA_FONT_FREESANS).
inline const char* kFreeSansPath = LUMRA_FREESANS_FILE;

class Canvas {
public:
    Canvas(int w, int h)
        : surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32)),
          renderer(surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr) {}

    bool Ok() const { return renderer != nullptr; }
    SDL_Renderer* Renderer() const { return renderer.get(); }
    int W() const { return surface->w; }
    int H() const { return surface->h; }

    void Fill(SDL_Color colour) {
        SDL_SetRenderDrawColor(renderer.get(), colour.r, colour.g, colour.b, colour.a);
        SDL_RenderClear(renderer.get());
    }

    SDL_Color At(int x, int y) {
        SDL_RenderFlush(renderer.get());
        auto* row = static_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
        uint32_t pixel;
        SDL_memcpy(&pixel, row + x * 4, 4);
        SDL_Color c;
        SDL_GetRGBA(pixel, surface->format, &c.r, &c.g, &c.b, &c.a);
        return c;
    }

    // The smallest rectangle holding every pixel whose colour differs from `background` (w = 0
    // when none does).
    SDL_Rect Changed(SDL_Color background) {
        int minX = W(), minY = H(), maxX = -1, maxY = -1;
        for (int y = 0; y < H(); ++y)
            for (int x = 0; x < W(); ++x) {
                if (SameRGB(At(x, y), background)) continue;
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
        if (maxX < 0) return SDL_Rect{0, 0, 0, 0};
        return SDL_Rect{minX, minY, maxX - minX + 1, maxY - minY + 1};
    }

    // Writes a w x h PNG of one colour to `path`.
    static bool WritePicture(const std::string& path, int w, int h, SDL_Color colour) {
        SDLSurfaceUniquePtr picture(
            SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
        if (!picture) return false;
        SDL_FillRect(picture.get(), nullptr,
                     SDL_MapRGBA(picture->format, colour.r, colour.g, colour.b, colour.a));
        return IMG_SavePNG(picture.get(), path.c_str()) == 0;
    }

private:
    SDLSurfaceUniquePtr surface;
    SDLRendererUniquePtr renderer;
};

}  // namespace lumra::test
