#pragma once
// Turning an Event into sized, placed, coloured and (for the effect codes) wrapped props.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

#include "event/event.h"
#include "prop/clock.h"
#include "prop/props.h"

namespace lumra {

// Loads ImageURI, fits it into W x H and places it; the load error otherwise.
Result<std::unique_ptr<Image>> GetImage(const Event& event, SDL_Renderer* renderer, int32_t W,
                                        int32_t H);
// The text line of Text, or null when Text is empty or the font fails (logged).
std::unique_ptr<TextLine> GetText(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H);
// The line of Points when it holds exactly four numbers, else null.
std::unique_ptr<Line> GetLine(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H);
// The cached font of Font and FontSize, or a newly loaded one.
Result<TTF_Font*> LoadFont(const Event& event);
// Wraps a Dimmable prop in a Dimmer (code 9) or Pulser (code 10); otherwise returns it as is.
std::unique_ptr<Painter> applyEffect(int32_t code, const Event& event,
                                     std::unique_ptr<Painter> prop,
                                     const Clock& clock = SystemClock());

}  // namespace lumra
