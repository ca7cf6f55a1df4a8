#include "stage/save_writer.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "base/beneath.h"
#include "base/quote.h"
#include "stage/png_file.h"

namespace lumra {

// Shared by the writer and its thread, which holds it for as long as a write takes.
class SaveQueue {
public:
    struct Save {
        SDLSurfaceUniquePtr picture;
        std::string path;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Save> waiting;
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
            writing = true;
            lock.unlock();
            Result<void> written = WritePngFile(save.picture.get(), save.path, SaveFolder());
            if (!written) SaveFailed(save.path, written.error().text);
            save.picture.reset();
            lock.lock();
            writing = false;
            changed.notify_all();
        }
    }
};

void SaveFailed(const std::string& path, const std::string& reason) {
    // Not a log line: no time stamp, no line end, and --quiet does not silence it. Flushed at
    // once so that a watcher sees it.
    std::string text = EscapeControls("Saving " + path + " failed: " + reason);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

SaveWriter::SaveWriter() : queue(std::make_shared<SaveQueue>()) {
    std::thread([queue = queue] { queue->run(); }).detach();
}

SaveWriter::~SaveWriter() {
    {
        std::lock_guard lock(queue->mutex);
        queue->stopped = true;
        queue->waiting.clear();
    }
    queue->changed.notify_all();
}

void SaveWriter::Write(SDLSurfaceUniquePtr picture, std::string path) {
    std::unique_lock lock(queue->mutex);
    if (queue->waiting.size() >= kMaxWaiting) {
        lock.unlock();
        SaveFailed(path, "more than " + std::to_string(kMaxWaiting) +
                             " saves are waiting to be written");
        return;
    }
    queue->waiting.push_back(SaveQueue::Save{std::move(picture), std::move(path)});
    lock.unlock();
    queue->changed.notify_all();
}

bool SaveWriter::Finish(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue->mutex);
    return queue->changed.wait_for(lock, timeout,
                                   [&] { return queue->waiting.empty() && !queue->writing; });
}

}  // namespace lumra
