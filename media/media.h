#pragma once
// Turning an Event into sized, placed, coloured and (for the effect codes) wrapped props.

#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>
#include <optional>

#include "base/log.h"
#include "event/event.h"
#include "media/fonts.h"
#include "media/picture.h"
#include "media/random_places.h"
#include "media/text.h"
#include "prop/clock.h"
#include "prop/props.h"

namespace lumra {

class PreparedMedia;

// A font size beyond this is refused: a glyph at 1024 points is taller than a full-HD screen,
// and every glyph's bitmap grows with the square of the size.
inline constexpr int64_t kMaxFontSize = 1024;

// What one record may log while its media are made: room for a GetImage line for each of the
// 100 copies a layer keeps and a dozen more; a record naming a megabyte path or colour a hundred
// times would otherwise write hundreds of megabytes of log.
inline constexpr size_t kMaxRecordLogLines = 128;
inline constexpr size_t kMaxRecordLogBytes = size_t{256} << 10;

// The media of one record, made once and handed to each of its copies: the picture is read and
// decoded once and its texture, sized as shown, is shared; the font is looked up, the colour
// parsed (and logged) and the text rendered once, the text's texture shared. Each copy is a prop
// of its own (placement, alpha, effects). While it lives, what the thread logs (the copies'
// GetImage lines among it) is bounded by the limits above.
class RecordMedia {
public:
    // `event`, `renderer`, `prepared` and `places` must outlive this. `prepared`: the record's
    // files as the loader read them ahead (ready); without it they are read here. `places`, if
    // given: where copies placed at random go, written down as they are drawn (Keep) or taken
    // again (Reuse; drawn anew past its end). Taken again, a picture that cannot be read is
    // left out without a log line: whoever carries the record out again says so once.
    RecordMedia(const Event& event, SDL_Renderer* renderer, int32_t W, int32_t H,
                const PreparedMedia* prepared = nullptr, RandomPlaces* places = nullptr,
                PlacesUse use = PlacesUse::Keep)
        : logBudget(kMaxRecordLogLines, kMaxRecordLogBytes, "this record"),
          event(event),
          renderer(renderer),
          prepared(prepared),
          places(places),
          use(use),
          W(W),
          H(H) {}

    // The image of one copy, fitted into W x H and placed; the load error otherwise (the same
    // error for every copy).
    Result<std::unique_ptr<Image>> NextImage();
    // The text line of one copy, placed, or null when Text is empty or the text cannot be made
    // (logged once for the record). Its texture keeps only what shows inside W x H.
    std::unique_ptr<TextLine> NextText();
    // The line of one copy when Points holds exactly four numbers, else null.
    std::unique_ptr<Line> NextLine();

private:
    SDL_Color colour();
    // SetPosition, with the places written down or taken again; `next` counts the kind's copies.
    void place(std::vector<RandomPlaces::Place>* kept, size_t& next, SDL_Rect& rect);

    LogBudget logBudget;
    const Event& event;
    SDL_Renderer* renderer;
    const PreparedMedia* prepared;
    RandomPlaces* places;
    PlacesUse use;
    size_t nextImage = 0;
    size_t nextText = 0;
    int32_t W, H;
    std::optional<Result<SharedPicture>> picture;
    std::optional<SDL_Color> fontColour;
    bool textTried = false;
    bool textMade = false;  // a text line, perhaps painting nothing, is made for each copy
    std::shared_ptr<SDL_Texture> text;  // null: rendering failed, or was refused (logged)
    SDL_Rect textSize{};
    SDL_Rect textPart{};  // the part of the text the texture holds
};

// The cached font of Font and FontSize, or a newly loaded one; `read`: its file's bytes, read
// ahead.
Result<FontHandle> LoadFont(const Event& event, const Result<FontFile>* read = nullptr);
// Wraps a Dimmable prop in a Dimmer (the event's code 9) or Pulser (code 10); otherwise returns
// it as is. `began`: when the effect began on `clock` (an effect carried out again), else now.
std::unique_ptr<Painter> applyEffect(const Event& event, std::unique_ptr<Painter> prop,
                                     const Clock& clock = SystemClock(),
                                     std::optional<int64_t> began = std::nullopt);

}  // namespace lumra
