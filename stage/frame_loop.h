#pragma once
// The frame loop, the system's main loop: it takes SDL's events and the waiting records,
// decides whether anything needs repainting, paints, and paces itself.

#include <SDL.h>

#include <cstdint>

#include "stage/input.h"

namespace lumra {

class EventGenerator;
class Journal;
class Loader;
class SaveWriter;
class ServiceNotifier;
namespace web {
class ViewFeed;
}

// Iterations per second at most.
inline constexpr int64_t kFrameRate = 24;

// Runs the loop on the window and its renderer until a quit (a quit record, Ctrl+Q or SIGTERM
// once CatchTermination is on). The records that wait in the same round as the quit, before
// or after it, are still carried out and painted once. `viewers`: the web console's live view,
// if it is on. `loader`: the loader the act queue hands arriving records to (their files are
// then read ahead, and a record whose files are still being read holds the ones after it for
// at most Loader::kMaxHold); `saves`: where saves are written. Without them the loop reads
// and writes files itself. `showKeys`: what the show's keys do, when a show is loaded.
// `notifier`: the service manager's, told of each present, when NOTIFY_SOCKET is set.
// `journal`: told of each record that changes the view, when LUMRA_STATE_DIR is set; the view
// it held at start is carried out again before the first frame.
void run(SDL_Window* window, SDL_Renderer* renderer, EventGenerator& generator,
         web::ViewFeed* viewers = nullptr, Loader* loader = nullptr, SaveWriter* saves = nullptr,
         ShowKeys showKeys = {}, ServiceNotifier* notifier = nullptr, Journal* journal = nullptr);

// From here on SIGTERM ends the frame loop like a quit (a second one ends the process at once).
void CatchTermination();
// Whether SIGTERM ended the frame loop.
bool TerminationCaught();

}  // namespace lumra
