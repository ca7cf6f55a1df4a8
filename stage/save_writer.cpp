#include "stage/save_writer.h"

#include "base/beneath.h"
#include "base/output_writer.h"
#include "base/quote.h"
#include "stage/png_file.h"

namespace lumra {

namespace {

void print(const std::string& text) {
    WriteOutput(Stream::Out, text);
}

}  // namespace

std::string SaveFailure(const std::string& path, const std::string& reason) {
    return EscapeControls("Saving " + path + " failed: " + reason);
}

void SaveFailed(const std::string& path, const std::string& reason) {
    // Not a log line: no time stamp, no line end, and --quiet does not silence it. Flushed at
    // once so that a watcher sees it.
    print(SaveFailure(path, reason));
}

SaveWriter::SaveWriter()
    : waiting(std::make_shared<MutexProtected<Waiting>>()),
      pool({.Name = "lumra-save",
            .Workers = 1,
            .MaxWaiting = kMaxWaiting + kMaxWaitingTexts,  // each kind is counted in `waiting`
            .JoinWithin = kEndWait,
            .Niceness = 5,  // below the frame loop, as the loader's threads
            // SDL keeps each thread's error text in storage it frees only for its own threads.
            .AtWorkerEnd = [] { SDL_TLSCleanup(); }},
           [waiting = waiting](const Item& item) {
               waiting->WithLocked([&](Waiting& w) { --(item.picture ? w.pictures : w.texts); });
               if (!item.picture) {
                   print(item.path);
                   return;
               }
               // Only read: the PNG writer takes a mutable pointer but leaves the pixels alone.
               Result<void> written = WritePngFile(const_cast<SDL_Surface*>(item.picture.get()),
                                                   item.path, SaveFolder());
               if (!written) SaveFailed(item.path, written.error().text);
           }) {}

bool SaveWriter::take(size_t Waiting::*kind, size_t limit) {
    return waiting->WithLocked([&](Waiting& w) {
        if (w.*kind >= limit) return false;
        ++(w.*kind);
        return true;
    });
}

void SaveWriter::Write(std::shared_ptr<const SDL_Surface> picture, std::string path) {
    if (!take(&Waiting::pictures, kMaxWaiting)) {
        Say(SaveFailure(
            path, "more than " + std::to_string(kMaxWaiting) + " saves are waiting to be written"));
        return;
    }
    pool.TryPost(Item{std::move(picture), std::move(path)});  // within MaxWaiting: taken
}

void SaveWriter::Say(std::string text) {
    // The frame loop alone hands items over: idle now, it stays idle until the next.
    if (pool.Idle() || !take(&Waiting::texts, kMaxWaitingTexts)) {
        print(text);
        return;
    }
    pool.TryPost(Item{nullptr, std::move(text)});
}

bool SaveWriter::Finish(std::chrono::milliseconds timeout) {
    return pool.WaitIdle(timeout);
}

}  // namespace lumra
