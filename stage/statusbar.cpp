/*
 * Lays out and draws four figures over a strip at the window's bottom edge. NewStatistics fails
 * without its font. OnWindowResize has to run again when the window's size changes, since Paint
 * uses only the stored positions.
 */
#include "stage/statusbar.h"

#include <string>

#include "media/fonts.h"
#include "media/text.h"
#include "prop/props.h"
#include "media/color.h"

namespace lumra {

Result<Statistics> NewStatistics(int32_t width, int32_t height) {
    Result<FontHandle> font = Fonts().Load("", 24);
    if (!font) return std::unexpected(font.error());
    Statistics bar;
    bar.Font = *font;
    bar.Color = Color("red");
    bar.Bg = Color("black");
    bar.OnWindowResize(width, height);
    return bar;
}

void Statistics::OnWindowResize(int32_t width, int32_t windowHeight) {
    // In a window 720 high the strip starts at 720 - 44 = 676 and the text at 686.
    Rect.y = windowHeight - height;
    Rect.w = width;
    Rect.h = windowHeight;
    ypos = windowHeight - height + 10;
}

void Statistics::Paint(SDL_Renderer* renderer) const {
    if (!visible) return;
    UseColor(renderer, Bg);
    SDL_RenderFillRect(renderer, &Rect);
    const std::array<std::string, 4> texts{
        "FPS: " + std::to_string(CalcFPS),
        "Events: " + std::to_string(Events),
        "Live objects: " + std::to_string(LiveObjects),
        "Loaded fonts: " + std::to_string(Fonts().Count()),
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        auto text = NewTextLine(texts[i], xpos[i], ypos, Font.get(), Color, renderer);
        // A figure that cannot be rendered is left out; the others keep their fixed columns.
        if (!text) continue;
        text->Paint(renderer);
        text->Destroy();
    }
}

}  // namespace lumra
