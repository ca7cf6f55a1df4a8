#include "stage/commands.h"

#include <algorithm>

#include "base/log.h"
#include "base/output_writer.h"
#include "base/quote.h"
#include "media/color.h"
#include "media/media.h"
#include "media/loader.h"
#include "stage/png_file.h"
#include "stage/save_writer.h"
#include "stage/state.h"

namespace lumra {
namespace {

// The two stage messages on standard output are not log lines: no time stamp, no line end, and
// --quiet does not silence them. Handed to the output's writer at once, in order with the log, so
// that a watcher sees them and a reader that stops does not stop the frame loop.
void print(const std::string& text) {
    WriteOutput(Stream::Out, text);
}

void clear(Stage& stage, const Event& event) {
    stage.root->Clear();
    stage.background = Color(event.BgColor);
    stage.redraw = true;
}

// Writes what the renderer holds now, the picture of the last present, as a PNG file. Full
// screen, it is read from the canvas the cues are laid out on, not from the scaled picture on
// the display. The picture is read back here; with a save writer it is encoded and written
// off the frame loop, after the saves before it.
void save(Stage& stage, const Event& event) {
    PixelReader read = [&](const SDL_Rect& area, uint32_t format, void* pixels, int pitch) {
        return stage.canvas.Read(stage.renderer, area, format, pixels, pitch);
    };
    uint32_t format = SDL_GetWindowPixelFormat(stage.window);
    if (stage.saves != nullptr) {
        // Saves of the frame last read back (none painted since) share that picture.
        if (!stage.savedView || stage.savedFrame != stage.painted ||
            stage.savedWidth != stage.width || stage.savedHeight != stage.height) {
            stage.savedView.reset();
            Result<SDLSurfaceUniquePtr> picture = ReadView(format, stage.width, stage.height, read);
            if (!picture) {
                stage.saves->Say(SaveFailure(event.ImageURI, picture.error().text));
                return;
            }
            stage.savedView = std::shared_ptr<const SDL_Surface>(
                picture->release(), [](const SDL_Surface* s) {
                    SDL_FreeSurface(const_cast<SDL_Surface*>(s));
                });
            stage.savedFrame = stage.painted;
            stage.savedWidth = stage.width;
            stage.savedHeight = stage.height;
        }
        stage.saves->Write(stage.savedView, event.ImageURI);
        return;
    }
    Result<void> saved =
        SaveView(format, stage.width, stage.height, read, event.ImageURI, SaveFolder());
    if (!saved) SaveFailed(event.ImageURI, saved.error().text);
}

void remove(Stage& stage, const Event& event) {
    Painter* found = stage.root->Find(event.Tag);
    if (!found) return;
    Killable* killable = As<Killable>(*found);
    if (!killable || killable->IsDead()) return;
    killable->Destroy();
    Logf("Removed %s", Quote(event.Tag).c_str());
    stage.redraw = true;
}

// The default rule: a new layer tagged like the Event, with Multiply + 1 copies of its media.
void show(Stage& stage, const Event& event, const PreparedMedia* prepared, Taking* taking) {
    std::unique_ptr<Layer> layer = NewLayer();
    layer->Tag = event.Tag;
    // A layer keeps at most its last Layer::kSlots props, and every copy adds at least one when
    // it adds anything: copies before the last kSlots could only be dropped again. Making only
    // those keeps an absurd Multiply (say 2^62) from holding the stage up for hours.
    int64_t copies =
        event.Multiply < 0 ? 0 : std::min<int64_t>(event.Multiply, Layer::kSlots - 1) + 1;
    // The copies share what can be shared: the picture is read, decoded and scaled once, the
    // text rendered once.
    RecordMedia media(event, stage.renderer, stage.width, stage.height, prepared,
                      taking ? &taking->Places : nullptr,
                      taking ? taking->Use : PlacesUse::Keep);
    std::optional<int64_t> began = taking ? taking->Began : std::nullopt;
    const Clock& clock = SystemClock();
    for (int64_t copy = 0; copy < copies; ++copy) {
        Result<std::unique_ptr<Image>> image = media.NextImage();
        if (!image)
            Log("GetImage: " + image.error().text);
        else if (*image) {
            layer->AddOnTop(applyEffect(event, std::move(*image), clock, began));
            if (taking) taking->Pictured = true;
        }
        if (auto text = media.NextText())
            layer->AddOnTop(applyEffect(event, std::move(text), clock, began));
        if (auto line = media.NextLine())
            layer->AddOnTop(applyEffect(event, std::move(line), clock, began));
    }
    stage.root->AddOnTop(std::move(layer));
    stage.redraw = true;
}

}  // namespace

void CarryOut(Stage& stage, const Event& event, const PreparedMedia* prepared, Taking* taking) {
    switch (event.Code) {
        case kCodeQuit:
            stage.running = false;
            break;
        case kCodeClear:
            clear(stage, event);
            break;
        case kCodeHide:
            stage.statusBar.Hide();
            stage.redraw = true;
            break;
        case kCodeSave:
            save(stage, event);
            break;
        case kCodeRedraw:
            // After the lines of the saves before it.
            if (stage.saves != nullptr)
                stage.saves->Say("redraw");
            else
                print("redraw");
            stage.redraw = true;
            break;
        case kCodeRm:
            remove(stage, event);
            break;
        default:
            show(stage, event, prepared, taking);
            break;
    }
}

}  // namespace lumra
