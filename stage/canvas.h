#pragma once
// Where a frame is painted. When the renderer's output has the size the stage is laid out on,
// straight into the output. Otherwise (full screen on a display of another size) into
// an offscreen canvas of the layout's size, which is then scaled onto the output as large as it
// fits, on black bars: cues keep their coordinates and a save reads the canvas, not the output.

#include <SDL.h>

#include <cstdint>

#include "prop/sdl_ptrs.h"

namespace lumra {

class Canvas {
public:
    // Directs the drawing of a frame laid out on width x height to the output or the canvas.
    void Begin(SDL_Renderer* renderer, int32_t width, int32_t height);
    // Puts the frame on the output, scaled when it was drawn offscreen, and presents it.
    void Show(SDL_Renderer* renderer);
    // SDL_RenderReadPixels of the last painted frame, in layout coordinates.
    int Read(SDL_Renderer* renderer, const SDL_Rect& area, uint32_t format, void* pixels,
             int pitch);
    // Whether the last frame was drawn offscreen.
    bool Offscreen() const { return offscreen; }

private:
    bool makeTexture(SDL_Renderer* renderer, int32_t width, int32_t height);

    SDLTextureUniquePtr texture;
    int32_t width = 0;
    int32_t height = 0;
    bool offscreen = false;
    bool failed = false;  // the canvas could not be made: drawn straight, said once
};

}  // namespace lumra
