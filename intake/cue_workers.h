#pragma once
// Turning a cue's words into a record off the intake thread. Parsing a cue makes its paths
// absolute and looks at the picture it names, and a path on a hung network file system can take
// that look forever: a few workers (base/worker_pool.h) do it, so that such a path holds only the
// cue that names it, never the intake. A parse that goes on past kHungAfter is given up: its cue
// is answered with an error, and another worker takes the hung one's place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/worker_pool.h"
#include "event/cue_words.h"
#include "event/event.h"

namespace lumra {

class CueWorkers {
public:
    // Threads that parse cues: each hung path holds one; a show's cues take microseconds each.
    static constexpr size_t kThreads = 4;
    // Cues handed to the workers and not yet parsed: at this many, the intake stops reading
    // word cues (its peers wait in their sockets), so that cues naming hung paths cannot pile up
    // without end.
    static constexpr size_t kMaxWaiting = 256;
    // A parse still going after this is on a file system that does not answer: a local disk
    // answers in microseconds, a network share that works in milliseconds.
    static constexpr std::chrono::milliseconds kHungAfter{500};
    // Workers started in place of hung ones, alive at once at most: a dead mount takes one each
    // for as many of a show's pictures as name it; beyond, the cues wait for a worker to come
    // back (each answered an error all the same), and threads cannot pile up without end.
    static constexpr size_t kMaxExtra = 12;
    // At quit, how long the workers are waited for: one still inside a file-system call after
    // this is left to end with the process. Well inside the stage's quit teardown (500 ms).
    static constexpr std::chrono::milliseconds kQuitWait{200};

    struct Parsed {
        uint64_t Ticket;
        Result<std::optional<Event>> Record;  // nothing: done, with nothing to carry out
    };

    // `hungAfter` is kHungAfter but in tests that hold a parse on purpose.
    static Result<std::unique_ptr<CueWorkers>> Start(
        CueParser parse, std::chrono::milliseconds hungAfter = kHungAfter);
    // Stops the workers: waits for them at most kQuitWait, then leaves those still busy to finish
    // on their own; they hold only what they share with no one else.
    ~CueWorkers();
    CueWorkers(const CueWorkers&) = delete;
    CueWorkers& operator=(const CueWorkers&) = delete;

    // Readable while parsed cues wait to be taken.
    int ReadyFd() const;
    // Hands the words of cue `ticket` to a worker. The caller keeps count (kMaxWaiting).
    void Submit(uint64_t ticket, std::vector<std::string> words);
    // Cue `ticket`, whose outcome is known without parsing, taken back with the parsed ones.
    void Complete(uint64_t ticket, Result<std::optional<Event>> outcome);
    // Settles each cue whose parse has gone on past `hungAfter` with an error that says so;
    // its record, if its parse ever ends, is dropped. Call it at least every `hungAfter`.
    void SettleHung();
    // The cues parsed since the last call, in the order they were finished.
    std::vector<Parsed> TakeParsed();

    // Shared by the intake thread and the workers; a worker that outlives the CueWorkers keeps it.
    struct Output;

private:
    struct Job {
        uint64_t ticket;
        std::vector<std::string> words;
    };

    CueWorkers(std::shared_ptr<Output> output, CueParser parse,
               std::chrono::milliseconds hungAfter);

    std::shared_ptr<Output> output;
    const std::chrono::milliseconds hungAfter;
    WorkerPool<Job> pool;  // last: its workers stop before the rest goes
};

}  // namespace lumra
