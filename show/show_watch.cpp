#include "show/show_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/event_fd.h"
#include "base/mutex_protected.h"
#include "base/unique_fd.h"

namespace lumra {

struct ShowWatch::Shared {
    Shared(std::string file, FolderWords inFolder, UniqueFd events, EventFd stop, Changed changed)
        : file(std::move(file)),
          name(std::filesystem::path(this->file).filename().string()),
          inFolder(std::move(inFolder)),
          events(std::move(events)),
          stop(std::move(stop)),
          changed(std::move(changed)) {}

    const std::string file;
    const std::string name;  // the file's name in its folder
    const FolderWords inFolder;
    const UniqueFd events;  // inotify
    const EventFd stop;     // signalled when the watch ends
    // Emptied when the watch ends: what it calls belongs to the watch's owner.
    MutexProtected<Changed> changed;

    // Whether the events waiting name the show file; false once there are none.
    bool namesTheFile() const {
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
            pollfd fds[2] = {{events.Get(), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (!namesTheFile()) continue;
            Result<CueList> list = ReadCueList(file, inFolder);
            // Under the lock, so that once the watch has emptied it, no call is under way.
            bool stopped = changed.WithLocked([&](Changed& call) {
                if (!call) return true;
                call(std::move(list));
                return false;
            });
            if (stopped) return;
        }
    }
};

ShowWatch::ShowWatch(std::shared_ptr<Shared> shared)
    : shared(std::move(shared)),
      pool({.Name = "lumra-show", .Workers = 1, .MaxWaiting = 1, .JoinWithin = kQuitWait},
           [shared = this->shared](const Watching&) { shared->watch(); }) {
    pool.TryPost({});
}

Result<std::unique_ptr<ShowWatch>> ShowWatch::Start(const std::string& file, FolderWords inFolder,
                                                    Changed changed) {
    UniqueFd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!events) return Failure("inotify: " + SystemReason(errno));
    std::string folder = std::filesystem::path(file).parent_path().string();
    if (inotify_add_watch(events.Get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
        return Failure("watching " + folder + ": " + SystemReason(errno));
    EventFd stop = LUMRA_TRY(EventFd::Create());
    return std::unique_ptr<ShowWatch>(new ShowWatch(std::make_shared<Shared>(
        file, std::move(inFolder), std::move(events), std::move(stop), std::move(changed))));
}

ShowWatch::~ShowWatch() {
    // Waits for a call under way; then the thread holds nothing of the owner's.
    shared->changed.WithLocked([](Changed& call) { call = nullptr; });
    shared->stop.Signal();
    // The pool, destroyed next, joins the thread within kQuitWait or leaves it in its reading.
}

}  // namespace lumra
