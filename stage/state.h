#pragma once
// The stage's state: what the frame loop keeps between iterations and the commands act on. The
// frame loop (stage.cpp) owns it; the commands (commands.cpp) only receive it.

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "prop/layer.h"
#include "stage/canvas.h"
#include "stage/input.h"
#include "stage/statusbar.h"

namespace lumra {

class Journal;
class Loader;
class SaveWriter;

// Main thread only.
struct Stage {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool running = true;
    bool redraw = true;
    int64_t lastLiveCount = 0;
    bool fullScreen = false;
    // The size cues are laid out on: the window's, or the fixed canvas while full screen.
    int32_t width = 0;
    int32_t height = 0;
    Canvas canvas;
    SDL_Color background{};
    std::unique_ptr<Layer> root;
    Statistics statusBar;
    ShowKeys showKeys;
    // Reads records' files ahead of their turn, and writes saves; null: done in the loop.
    Loader* loader = nullptr;
    SaveWriter* saves = nullptr;
    // Told of each record that changes the view; null: no journal is kept.
    Journal* journal = nullptr;
    // When the oldest record began to hold the ones after it while its files are read (0: it
    // does not), and the size pictures were last fitted to for the loader.
    int64_t holdSince = 0;
    // The CLOCK_REALTIME time (ns) the oldest record waits for before it is shown, 0: none; and
    // whether a record that came after its time has been said in the log (once).
    int64_t showAt = 0;
    bool lateSaid = false;
    // Frames painted; and the last frame read back for saves, with the frame and size it shows:
    // saves of one frame (five in a row) read it back once.
    int64_t painted = 0;
    std::shared_ptr<const SDL_Surface> savedView;
    int64_t savedFrame = -1;
    int32_t savedWidth = 0;
    int32_t savedHeight = 0;
    int32_t fittedWidth = 0;
    int32_t fittedHeight = 0;
};

}  // namespace lumra
