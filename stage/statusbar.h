#pragma once
// The status bar: a black strip along the bottom edge with four red figures.

#include <SDL.h>
#include <SDL_ttf.h>

#include <array>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace lumra {

struct Statistics {
    int64_t CalcFPS = 0;             // frame rate figure, set by the loop after each iteration
    uint64_t Events = 0;             // records carried out so far
    int64_t LiveObjects = 0;         // the root layer's live count
    std::shared_ptr<TTF_Font> Font;  // the built-in default font at 24, held open by the bar
    SDL_Color Color{};
    SDL_Color Bg{};
    SDL_Rect Rect{};  // reaches past the bottom edge; the renderer clips it to 44 rows

    // Moves the bar to the bottom edge of a window of width x height.
    void OnWindowResize(int32_t width, int32_t height);
    // Switches the bar off for good.
    void Hide() { visible = false; }
    // Draws the strip and the four figures, rendered afresh every time.
    void Paint(SDL_Renderer* renderer) const;

    bool Visible() const { return visible; }

private:
    int32_t height = 44;
    int32_t ypos = 0;
    std::array<int32_t, 4> xpos{10, 180, 400, 680};
    bool visible = true;
};

// The bar for a window of width x height; fails when its font cannot be loaded.
Result<Statistics> NewStatistics(int32_t width, int32_t height);

}  // namespace lumra
