#include "stage/canvas.h"

#include "base/log.h"
#include "stage/screen.h"

namespace lumra {

bool Canvas::makeTexture(SDL_Renderer* renderer, int32_t w, int32_t h) {
    if (texture && width == w && height == h) return true;
    texture.reset();
    // The window's own format, so that blending gives the very pixels that drawing straight
    // into the window gives; ARGB8888, which every renderer takes, when that one is refused.
    uint32_t format = SDL_PIXELFORMAT_ARGB8888;
    if (SDL_Window* window = SDL_RenderGetWindow(renderer))
        if (uint32_t own = SDL_GetWindowPixelFormat(window); own != SDL_PIXELFORMAT_UNKNOWN)
            format = own;
    texture.reset(SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_TARGET, w, h));
    if (!texture && format != SDL_PIXELFORMAT_ARGB8888)
        texture.reset(
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
    if (!texture) {
        if (!failed) Logf("No offscreen canvas, the stage is drawn unscaled: %s", SDL_GetError());
        failed = true;
        return false;
    }
    // Its pixels replace what is under them on the output; their alpha means nothing.
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
    width = w;
    height = h;
    return true;
}

void Canvas::Begin(SDL_Renderer* renderer, int32_t w, int32_t h) {
    int outputWidth = 0, outputHeight = 0;
    SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
    // At scale 1 (the window, always) nothing is added to drawing straight.
    offscreen = (outputWidth != w || outputHeight != h) && makeTexture(renderer, w, h);
    if (!offscreen) texture.reset();
    SDL_SetRenderTarget(renderer, offscreen ? texture.get() : nullptr);
}

void Canvas::Show(SDL_Renderer* renderer) {
    if (offscreen) {
        SDL_SetRenderTarget(renderer, nullptr);
        int outputWidth = 0, outputHeight = 0;
        SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
        Area fitted = FitCanvas(outputWidth, outputHeight, width, height);
        // Sharp edges where every canvas pixel becomes a square of whole pixels, smooth ones
        // where that cannot be.
        SDL_SetTextureScaleMode(texture.get(), IsWholeScale(fitted, width, height)
                                                   ? SDL_ScaleModeNearest
                                                   : SDL_ScaleModeLinear);
        // The bars are black; only they are filled, the canvas covers the rest.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        const SDL_Rect bars[] = {
            {0, 0, fitted.x, outputHeight},                                             // left
            {fitted.x + fitted.w, 0, outputWidth - fitted.x - fitted.w, outputHeight},  // right
            {fitted.x, 0, fitted.w, fitted.y},                                          // top
            {fitted.x, fitted.y + fitted.h, fitted.w,
             outputHeight - fitted.y - fitted.h},  // bottom
        };
        for (const SDL_Rect& bar : bars)
            if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(renderer, &bar);
        SDL_Rect to{fitted.x, fitted.y, fitted.w, fitted.h};
        SDL_RenderCopy(renderer, texture.get(), nullptr, &to);
    }
    SDL_RenderPresent(renderer);
}

int Canvas::Read(SDL_Renderer* renderer, const SDL_Rect& area, uint32_t format, void* pixels,
                 int pitch) {
    if (!offscreen) return SDL_RenderReadPixels(renderer, &area, format, pixels, pitch);
    SDL_SetRenderTarget(renderer, texture.get());
    int read = SDL_RenderReadPixels(renderer, &area, format, pixels, pitch);
    SDL_SetRenderTarget(renderer, nullptr);
    return read;
}

}  // namespace lumra
