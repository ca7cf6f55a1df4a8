#pragma once
// The journal of what is on the canvas (LUMRA_STATE_DIR), so that a new start after a crash, a
// power cut or a reboot shows the view again. The frame loop and the show hand it what they did
// and never wait: entries go to a writer thread of their own through a bounded queue, and are
// written in one piece and made durable (fdatasync) once for each round of the frame loop that
// added any. A full queue
// loses no view: the whole view is handed over at the next round instead. The file grows by
// appending and is rewritten fresh (a new file, fsync, rename, fsync of the folder) once it
// passes kCompactAfterBytes or kCompactAfterEntries (journal_file.h), and at every start.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/mutex_protected.h"
#include "base/worker_pool.h"
#include "stage/journal_file.h"
#include "stage/screen.h"

namespace lumra {

class Journal {
public:
    // Entries waiting for the writer: far more than a round of the frame loop carries out
    // (ActQueue::kMaxRecords a round at most is a flood, and a flood loses nothing: see above).
    static constexpr size_t kMaxWaiting = 4096;
    // After a failed write (a full disk, a folder made read-only) a fresh file is tried again at
    // most this often, and the failure is logged once until one is written.
    static constexpr std::chrono::milliseconds kRetryEvery{1000};
    // At quit, how long what is queued is waited for, well inside the stage's whole quit: a
    // file system that does not answer by then loses the last entries, not the stage its end.
    static constexpr std::chrono::milliseconds kFinishWithin{500};
    // The file's name in the folder (with ".new" while written fresh, ".damaged" when kept aside).
    static constexpr const char* kFileName = "view.journal";

    // The journal in the folder LUMRA_STATE_DIR names; none when it is unset or empty, or (one log
    // line) when the folder cannot be made. A file that cannot be written there is said once by
    // the writer, which tries again every kRetryEvery.
    static std::unique_ptr<Journal> FromEnvironment(
        const Environment& environment = ProcessEnvironment);
    // Reads the journal in `folder` (made when missing), logging what was dropped, and starts its
    // writer, which writes the view read back into a fresh file first.
    static std::unique_ptr<Journal> Open(const std::string& folder);
    // Stops the writer: entries not yet written are dropped (see Finish).
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The view the file held at start, records whose effects were over by then left out.
    const JournalView& Restored() const { return restored; }
    // The file's path.
    const std::string& Path() const { return path; }

    // Frame loop: a record carried out.
    void Took(TakenRecord taken);
    // Any thread, never waits: the show's standby moved.
    void Standby(StandbyPlace place);
    // Frame loop, after each round: the round's entries are made durable; a view lost to a full
    // queue is handed over whole.
    void EndOfRound();
    // Waits up to `within` for every entry handed over to be written and made durable; true when
    // it was.
    bool Finish(std::chrono::milliseconds within);

    struct Writing;  // the writer's file and view, shared with its thread

private:
    struct Sync {};
    using Job = std::variant<JournalEntry, JournalView, Sync>;

    Journal(std::string path, JournalView restored, std::shared_ptr<Writing> writing);
    void post(Job job);

    std::string path;
    JournalView restored;
    JournalView view;  // the frame loop's, the standby aside
    MutexProtected<std::optional<StandbyPlace>> standby;
    std::atomic<bool> lost{false};    // an entry did not fit in the queue
    std::atomic<bool> posted{false};  // entries went to the writer since the last sync
    std::shared_ptr<Writing> writing;
    WorkerPool<Job> pool;  // last: its worker stops before the rest goes
};

}  // namespace lumra
