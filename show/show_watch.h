#pragma once
// Watching a show file: whenever it changes on disk it is read again. The folder is watched
// (inotify), not the file, so that an editor that writes a new file and renames it over the old
// one is seen as well as one that writes in place.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "event/cue_words.h"
#include "show/cue_list.h"

namespace lumra {

class ShowWatch {
public:
    // At quit, how long a reading of the file is waited for: a thread still inside a file-system
    // call after this (a dead network mount) is left to end with the process.
    static constexpr std::chrono::seconds kQuitWait{2};

    // Gets the file's new list, or why it could not be read, on the watch's own thread.
    using Changed = std::function<void(Result<CueList> list)>;

    // Watches the show file `file` (an absolute path): each time it is written or renamed into
    // place, it is read with ReadCueList and `changed` is called. The error says why the folder
    // cannot be watched.
    static Result<std::unique_ptr<ShowWatch>> Start(const std::string& file, FolderWords inFolder,
                                                    Changed changed);
    // Stops watching; `changed` is not called afterwards.
    ~ShowWatch();
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;

private:
    struct State;
    explicit ShowWatch(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::thread thread;
};

}  // namespace lumra
