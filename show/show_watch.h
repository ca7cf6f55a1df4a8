#pragma once
// Watching a show file: whenever it changes on disk it is read again. The folder is watched
// (inotify), not the file, so that an editor that writes a new file and renames it over the old
// one is seen as well as one that writes in place.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/worker_pool.h"
#include "event/cue_words.h"
#include "show/cue_list.h"

namespace lumra {

class ShowWatch {
public:
    // At the watch's end, how long its thread is waited for, well inside the stage's whole quit:
    // one still inside a reading of the file after this (a dead network mount) is left to end
    // with the process, holding only the watch's own descriptors and names.
    static constexpr std::chrono::milliseconds kQuitWait{200};

    // Gets the file's new list, or why it could not be read, on the watch's own thread.
    using Changed = std::function<void(Result<CueList> list)>;

    // Watches the show file `file` (an absolute path): each time it is written or renamed into
    // place, it is read with ReadCueList and `changed` is called. The error says why the folder
    // cannot be watched.
    static Result<std::unique_ptr<ShowWatch>> Start(const std::string& file, FolderWords inFolder,
                                                    Changed changed);
    // Stops watching, within kQuitWait unless a call of `changed` is under way; `changed` is not
    // called afterwards, and is let go of.
    ~ShowWatch();
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;

    // Shared by the watch and its thread; a thread that outlives the watch keeps it.
    struct Shared;

private:
    struct Watching {};  // the one job: watch until told to stop

    explicit ShowWatch(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    WorkerPool<Watching> pool;  // last: its worker stops before the rest goes
};

}  // namespace lumra
