#pragma once
// The save command's PNG files encoded and written off the frame loop, one after the other in
// the order of the saves, by one thread of lower priority. The frame loop reads the canvas back
// (so a save shows what was last painted) and hands the picture over; what the stage prints
// after a save waits for the save's own line.

#include <SDL.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/mutex_protected.h"
#include "base/worker_pool.h"
#include "prop/sdl_ptrs.h"

namespace lumra {

// "Saving <path> failed: <reason>", control characters escaped: the path comes from outside and
// goes to the operator's terminal.
std::string SaveFailure(const std::string& path, const std::string& reason);
// Prints SaveFailure on standard output.
void SaveFailed(const std::string& path, const std::string& reason);

class SaveWriter {
public:
    // Saves read back and not yet written at most: each holds the canvas's pixels (1.9 MB for
    // 800 x 600), and a save folder on a dead mount must not make them pile up. A save beyond
    // it fails with its line.
    static constexpr size_t kMaxWaiting = 16;
    // Texts waiting behind saves at most (a "redraw" is 6 bytes); beyond, one is printed at once.
    static constexpr size_t kMaxWaitingTexts = 1024;
    // At the writer's end, how long its worker is waited for after Finish: one still writing
    // then is on a dead mount, and is left to end with the process.
    static constexpr std::chrono::milliseconds kEndWait{100};

    SaveWriter();
    // Stops: saves not begun are dropped; the worker ends after the one it writes.
    ~SaveWriter() = default;
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    // Writes `picture` as a PNG file at `path` (beneath LUMRA_SAVE_DIR when set) after the saves
    // before it; a failure prints its line. The picture is only read from then on: saves of
    // one frame share it. Never waits. Frame loop.
    void Write(std::shared_ptr<const SDL_Surface> picture, std::string path);
    // Prints `text` on standard output (flushed) after the lines of the saves before it, so
    // that what the stage prints keeps the order of the records. Never waits. Frame loop.
    void Say(std::string text);
    // Waits until every save handed over is written, or `timeout` passes; true when they are.
    bool Finish(std::chrono::milliseconds timeout);

private:
    struct Item {
        std::shared_ptr<const SDL_Surface> picture;  // null: `path` is a text to print
        std::string path;
    };
    // Items handed over and not yet begun, by kind.
    struct Waiting {
        size_t pictures = 0;
        size_t texts = 0;
    };

    // Counts one more item of a kind, unless `limit` wait already.
    bool take(size_t Waiting::*kind, size_t limit);

    std::shared_ptr<MutexProtected<Waiting>> waiting;  // shared with the worker
    WorkerPool<Item> pool;                             // last: its worker stops first
};

}  // namespace lumra
