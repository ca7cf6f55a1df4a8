#pragma once
// Turning an Event into sized, placed, coloured and (for the effect codes) wrapped props.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <optional>

#include "event/event.h"
#include "media/fonts.h"
#include "prop/clock.h"
#include "prop/picture.h"
#include "prop/props.h"

namespace lumra {

// A font size beyond this is refused: a glyph at 1024 points is taller than a full-HD screen,
// and every glyph's bitmap grows with the square of the size.
inline constexpr int64_t kMaxFontSize = 1024;

// The media of one record, made once and handed to each of its copies: the picture is read and
// decoded once and its texture, sized as shown, is shared; the text is measured and rendered
// once and its texture shared. Each copy is a prop of its own (placement, alpha, effects).
class RecordMedia {
public:
    // `event` and `renderer` must outlive this.
    RecordMedia(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H)
        : event(event), renderer(renderer), W(W), H(H) {}

    // The image of one copy, fitted into W x H and placed; the load error otherwise (the same
    // error for every copy).
    Result<std::unique_ptr<Image>> NextImage();
    // The text line of one copy, or null when Text is empty or the text cannot be made (logged
    // once for the record).
    std::unique_ptr<TextLine> NextText();

private:
    const Event& event;
    SDL_Renderer* renderer;
    int32_t W, H;
    std::optional<Result<SharedPicture>> picture;
    bool textTried = false;
    std::shared_ptr<SDL_Texture> text;  // null: rendering failed, or was refused (logged)
    SDL_Rect textSize{};
    bool textMade = false;  // a text line, perhaps painting nothing, is made for each copy
};

// Loads ImageURI, fits it into W x H and places it; the load error otherwise.
Result<std::unique_ptr<Image>> GetImage(const Event& event, SDL_Renderer* renderer, int32_t W,
                                        int32_t H);
// The text line of Text, or null when Text is empty or the font fails (logged).
std::unique_ptr<TextLine> GetText(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H);
// The line of Points when it holds exactly four numbers, else null.
std::unique_ptr<Line> GetLine(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H);
// The cached font of Font and FontSize, or a newly loaded one.
Result<FontHandle> LoadFont(const Event& event);
// Wraps a Dimmable prop in a Dimmer (the event's code 9) or Pulser (code 10); otherwise returns
// it as is.
std::unique_ptr<Painter> applyEffect(const Event& event, std::unique_ptr<Painter> prop,
                                     const Clock& clock = SystemClock());

}  // namespace lumra
