#include "show/show_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/unique_fd.h"

namespace lumra {

// Shared by the watch and its thread; a thread that outlives the watch keeps it.
struct ShowWatch::State {
    std::string file;
    std::string name;  // the file's name in its folder
    FolderWords inFolder;
    Changed changed;
    UniqueFd events;  // inotify
    UniqueFd stop;    // an eventfd
    std::mutex mutex;
    std::condition_variable ended;
    bool stopping = false;
    bool finished = false;

    // Whether the events waiting name the show file; false once there are none.
    bool namesTheFile() {
        alignas(inotify_event) char buffer[16 * 1024];
        bool named = false;
        for (;;) {
            ssize_t got = read(events.Get(), buffer, sizeof buffer);
            if (got <= 0) return named;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An overflow lost events: the file may have changed.
                if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name == event->name))
                    named = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void watch() {
        for (;;) {
            pollfd fds[2] = {{events.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
            if (!namesTheFile()) continue;
            Result<CueList> list = ReadCueList(file, inFolder);
            std::lock_guard lock(mutex);
            if (stopping) break;
            changed(std::move(list));
        }
        std::lock_guard lock(mutex);
        finished = true;
        ended.notify_all();
    }
};

ShowWatch::ShowWatch(std::shared_ptr<State> state) : state(std::move(state)) {
    thread = std::thread([shared = this->state] { shared->watch(); });
}

Result<std::unique_ptr<ShowWatch>> ShowWatch::Start(const std::string& file, FolderWords inFolder,
                                                    Changed changed) {
    auto state = std::make_shared<State>();
    std::filesystem::path path(file);
    state->file = file;
    state->name = path.filename().string();
    state->inFolder = std::move(inFolder);
    state->changed = std::move(changed);
    state->events = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->events) return Failure("inotify: " + SystemReason(errno));
    std::string folder = path.parent_path().string();
    if (inotify_add_watch(state->events.Get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        return Failure("watching " + folder + ": " + SystemReason(errno));
    state->stop = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->stop) return Failure("eventfd: " + SystemReason(errno));
    return std::unique_ptr<ShowWatch>(new ShowWatch(std::move(state)));
}

ShowWatch::~ShowWatch() {
    std::unique_lock lock(state->mutex);
    state->stopping = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(state->stop.Get(), &one, sizeof one);
    bool finished = state->ended.wait_for(lock, kQuitWait, [this] { return state->finished; });
    lock.unlock();
    if (finished)
        thread.join();
    else
        thread.detach();  // inside a hung read of the file: it holds only `state`
}

}  // namespace lumra
