#include "stage/save_writer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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

// Shared by the writer and its thread, which holds it for as long as a write takes.
class SaveQueue {
public:
    struct Save {
        std::shared_ptr<const SDL_Surface> picture;  // null: `path` is a text to print
        std::string path;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Save> waiting;
    size_t pictures = 0;  // saves among `waiting`
    bool writing = false;
    bool stopped = false;

    void run() {
        // Below the frame loop, as the loader's threads.
        auto thread = static_cast<id_t>(syscall(SYS_gettid));
        errno = 0;
        int now = getpriority(PRIO_PROCESS, thread);
        if (errno == 0) setpriority(PRIO_PROCESS, thread, now + 5);
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopped || !waiting.empty(); });
            if (stopped) return;
            Save save = std::move(waiting.front());
            waiting.pop_front();
            if (save.picture) --pictures;
            writing = true;
            lock.unlock();
            if (!save.picture) {
                print(save.path);
            } else {
                // Only read: the PNG writer takes a mutable pointer but leaves the pixels alone.
                Result<void> written = WritePngFile(const_cast<SDL_Surface*>(save.picture.get()),
                                                    save.path, SaveFolder());
                if (!written) SaveFailed(save.path, written.error().text);
            }
            save.picture.reset();
            lock.lock();
            writing = false;
            changed.notify_all();
        }
    }
};

std::string SaveFailure(const std::string& path, const std::string& reason) {
    return EscapeControls("Saving " + path + " failed: " + reason);
}

void SaveFailed(const std::string& path, const std::string& reason) {
    // Not a log line: no time stamp, no line end, and --quiet does not silence it. Flushed at
    // once so that a watcher sees it.
    print(SaveFailure(path, reason));
}

SaveWriter::SaveWriter() : queue(std::make_shared<SaveQueue>()) {
    std::thread([queue = queue] {
        queue->run();
        // SDL keeps each thread's error text in storage it frees only for its own threads.
        SDL_TLSCleanup();
    }).detach();
}

SaveWriter::~SaveWriter() {
    {
        std::lock_guard lock(queue->mutex);
        queue->stopped = true;
        queue->waiting.clear();
        queue->pictures = 0;
    }
    queue->changed.notify_all();
}

void SaveWriter::Write(std::shared_ptr<const SDL_Surface> picture, std::string path) {
    std::unique_lock lock(queue->mutex);
    if (queue->pictures >= kMaxWaiting) {
        lock.unlock();
        Say(SaveFailure(
            path, "more than " + std::to_string(kMaxWaiting) + " saves are waiting to be written"));
        return;
    }
    ++queue->pictures;
    queue->waiting.push_back(SaveQueue::Save{std::move(picture), std::move(path)});
    lock.unlock();
    queue->changed.notify_all();
}

void SaveWriter::Say(std::string text) {
    std::unique_lock lock(queue->mutex);
    if ((queue->waiting.empty() && !queue->writing) ||
        queue->waiting.size() - queue->pictures >= kMaxWaitingTexts) {
        lock.unlock();
        print(text);
        return;
    }
    queue->waiting.push_back(SaveQueue::Save{nullptr, std::move(text)});
    lock.unlock();
    queue->changed.notify_all();
}

bool SaveWriter::Finish(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue->mutex);
    return queue->changed.wait_for(lock, timeout,
                                   [&] { return queue->waiting.empty() && !queue->writing; });
}

}  // namespace lumra
