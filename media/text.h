#pragma once
// Lines of text rendered with a TrueType font into the textures of TextLine props: measured and
// checked against the budgets before anything is rendered.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <optional>
#include <string>

#include "prop/props.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

// A text longer than this is refused before layout: one line on a stage is far shorter, and
// laying out megabytes holds the frame loop for seconds.
inline constexpr size_t kMaxTextBytes = 4096;
// The rendered text of one prop is refused above this many pixels (measured before rendering):
// 4 bytes each, 32 MiB; a 30-character title at 300 points is about 3 megapixels.
inline constexpr int64_t kMaxTextPixels = 8'000'000;

// A text measured and rendered once, for the text lines that show it.
struct RenderedText {
    SDLSurfaceUniquePtr surface;  // null: it could not be rendered, or was refused
    int w = 0;                    // the measured size
    int h = 0;
};

// Measures and renders `text` (a blank when empty) in blended mode. A failure, or a text over
// the budgets above (refused before rendering), is logged and gives no surface.
RenderedText RenderText(const std::string& text, TTF_Font* font, SDL_Color colour);

// A text line of `rendered` with Rect = `rect` (at the measured size) whose texture keeps only
// the part of the text that lies inside `canvas` (all of it without one): a text far larger
// than the canvas holds no more than the canvas. Painted, it shows exactly what the whole text
// would show there.
std::unique_ptr<TextLine> NewTextLine(const RenderedText& rendered, SDL_Rect rect,
                                      std::optional<SDL_Rect> canvas, SDL_Renderer* renderer);

// Measures and renders the text; Rect is (x, y, measured size), and the texture holds it whole.
// A failure, or a text over the budgets above, is logged and gives a text line that paints
// nothing.
std::unique_ptr<TextLine> NewTextLine(const std::string& text, int32_t x, int32_t y, TTF_Font* font,
                                      SDL_Color colour, SDL_Renderer* renderer);

}  // namespace lumra
