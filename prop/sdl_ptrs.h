/*
 * Pairs each SDL handle with a stateless deleter, so that resetting or dropping the pointer runs
 * the matching SDL call once. unique_ptr skips the deleter when it holds null.
 */
#pragma once
// One owning pointer type per SDL resource; nothing else calls SDL's destroy functions by hand.

#include <SDL.h>

#include <memory>

namespace lumra {

struct SDLTextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
struct SDLSurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
// SDL_DestroyRenderer also frees the textures made with that renderer, so owners of those textures
// have to let go of them first.
struct SDLRendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};
struct SDLWindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct SDLPixelFormatDeleter {
    void operator()(SDL_PixelFormat* format) const { SDL_FreeFormat(format); }
};
// SDL_RWclose both closes the stream and frees it; its result is dropped here.
struct SDLRWopsDeleter {
    void operator()(SDL_RWops* stream) const { SDL_RWclose(stream); }
};

using SDLTextureUniquePtr = std::unique_ptr<SDL_Texture, SDLTextureDeleter>;
using SDLSurfaceUniquePtr = std::unique_ptr<SDL_Surface, SDLSurfaceDeleter>;
using SDLRendererUniquePtr = std::unique_ptr<SDL_Renderer, SDLRendererDeleter>;
using SDLWindowUniquePtr = std::unique_ptr<SDL_Window, SDLWindowDeleter>;
using SDLPixelFormatUniquePtr = std::unique_ptr<SDL_PixelFormat, SDLPixelFormatDeleter>;
using SDLRWopsUniquePtr = std::unique_ptr<SDL_RWops, SDLRWopsDeleter>;

}  // namespace lumra
