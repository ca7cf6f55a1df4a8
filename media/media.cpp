#include "media/media.h"

#include <limits>

#include "base/log.h"
#include "media/color.h"
#include "media/fonts.h"
#include "media/loader.h"
#include "media/placement.h"
#include "prop/effects.h"

namespace lumra {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Delay is in whole seconds; a delay too long for 64-bit nanoseconds saturates instead of
// wrapping into a negative (at once ended) visible time.
int64_t visibleFor(int64_t delaySeconds) {
    int64_t nanos;
    if (__builtin_mul_overflow(delaySeconds, kNanosPerSecond, &nanos)) {
        return delaySeconds < 0 ? std::numeric_limits<int64_t>::min()
                                : std::numeric_limits<int64_t>::max();
    }
    return nanos;
}

}  // namespace

Result<std::unique_ptr<Image>> RecordMedia::NextImage() {
    if (!picture) {
        // Read ahead, the picture was fitted to the canvas's size when the record arrived;
        // should the size have changed since (the window resized), the renderer scales that
        // texture into the new fitted rectangle as it paints, and nothing is read again.
        if (prepared != nullptr && prepared->Picture()) {
            const Result<DecodedPicture>& decoded = *prepared->Picture();
            if (decoded)
                picture = MakePicture(*decoded, renderer, event.ImageURI);
            else
                picture = std::unexpected(decoded.error());
        } else {
            picture = LoadPicture(event.ImageURI, renderer, W, H);
        }
    }
    // A copy of the error: the failure stays kept for the next call, as the picture would.
    if (!*picture) {
        if (use == PlacesUse::Reuse) return nullptr;
        return std::unexpected(picture->error());
    }
    auto image = std::make_unique<Image>(**picture);
    image->FitTo(W, H);
    place(places ? &places->Images : nullptr, nextImage, image->Rect);
    return image;
}

void RecordMedia::place(std::vector<RandomPlaces::Place>* kept, size_t& next, SDL_Rect& rect) {
    size_t copy = next++;
    if (kept == nullptr || event.Position != "random") {
        SetPosition(event, W, H, rect);
        return;
    }
    if (use == PlacesUse::Reuse && copy < kept->size()) {
        rect.x = (*kept)[copy].X;
        rect.y = (*kept)[copy].Y;
        return;
    }
    SetPosition(event, W, H, rect);
    if (use == PlacesUse::Keep) kept->push_back({rect.x, rect.y});
}

SDL_Color RecordMedia::colour() {
    if (!fontColour) fontColour = Color(event.FontColor);
    return *fontColour;
}

std::unique_ptr<TextLine> RecordMedia::NextText() {
    if (event.Text.empty()) return nullptr;
    if (!textTried) {
        textTried = true;
        if (event.FontSize > kMaxFontSize || event.FontSize < -kMaxFontSize) {
            Logf("Font size %lld refused: over the limit of %lld",
                 static_cast<long long>(event.FontSize), static_cast<long long>(kMaxFontSize));
            return nullptr;
        }
        auto font = LoadFont(event, prepared != nullptr && prepared->Font()
                                        ? &*prepared->Font()
                                        : nullptr);
        if (!font) {
            Log(font.error().text);
            return nullptr;
        }
        RenderedText rendered = RenderText(event.Text, font->get(), colour());
        SDL_Rect rect{event.X, event.Y, rendered.w, rendered.h};
        place(places ? &places->Texts : nullptr, nextText, rect);
        // Copies placed at random lie wholly inside the canvas, or at its edge when larger: they
        // show the same part of the text as this one.
        auto line = NewTextLine(rendered, rect, SDL_Rect{0, 0, W, H}, renderer);
        text = line->Texture();
        textSize = rect;
        textPart = line->Part();
        textMade = true;
        return line;
    }
    if (!textMade) return nullptr;
    SDL_Rect rect = textSize;
    place(places ? &places->Texts : nullptr, nextText, rect);
    return std::make_unique<TextLine>(text, rect, textPart);
}

std::unique_ptr<Line> RecordMedia::NextLine() {
    const auto& p = event.Points;
    if (p.size() != 4) return nullptr;
    return std::make_unique<Line>(p[0], p[1], p[2], p[3], colour());
}

Result<FontHandle> LoadFont(const Event& event, const Result<FontFile>* read) {
    if (auto cached = Fonts().GetCached(event.Font, event.FontSize)) return cached;
    return Fonts().Load(event.Font, event.FontSize, read);
}

std::unique_ptr<Painter> applyEffect(const Event& event, std::unique_ptr<Painter> prop,
                                     const Clock& clock, std::optional<int64_t> began) {
    if (prop == nullptr || As<Dimmable>(*prop) == nullptr) return prop;
    if (event.Code == kCodeFadeOut)
        return NewDimmer(std::move(prop), visibleFor(event.Delay), event.DimSpeed, clock, began);
    if (event.Code == kCodePulse)
        return NewPulser(std::move(prop), visibleFor(event.Delay), event.DimSpeed, clock, began);
    return prop;
}

}  // namespace lumra
