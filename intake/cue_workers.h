#pragma once
// Turning a cue's words into a record off the intake thread. Parsing a cue makes its paths
// absolute and looks at the picture it names, and a path on a hung network file system can take
// that look forever: a few worker threads do it, so that such a path holds only the cue that
// names it (and one worker), never the intake.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "event/cue_words.h"
#include "event/event.h"
#include "event/net.h"

namespace lumra {

class CueWorkers {
public:
    // Threads that parse cues: each hung path holds one; a show's cues take microseconds each.
    static constexpr size_t kThreads = 4;
    // Cues handed to the workers and not yet parsed: at this many, the intake stops reading
    // word cues (its peers wait in their sockets), so that cues naming hung paths cannot pile up
    // without end.
    static constexpr size_t kMaxWaiting = 256;
    // At quit, how long the workers are waited for: one still inside a file-system call after
    // this is left to end with the process.
    static constexpr std::chrono::seconds kQuitWait{2};

    struct Parsed {
        uint64_t Ticket;
        Result<std::optional<Event>> Record;  // nothing: done, with nothing to carry out
    };

    static Result<std::unique_ptr<CueWorkers>> Start(CueParser parse);
    // Stops the workers: waits for each at most until kQuitWait has passed, then leaves those
    // still busy to finish on their own; they hold only what they share with no one else.
    ~CueWorkers();
    CueWorkers(const CueWorkers&) = delete;
    CueWorkers& operator=(const CueWorkers&) = delete;

    // Readable while parsed cues wait to be taken.
    int ReadyFd() const;
    // Hands the words of cue `ticket` to a worker. The caller keeps count (kMaxWaiting).
    void Submit(uint64_t ticket, std::vector<std::string> words);
    // Cue `ticket`, whose outcome is known without parsing, taken back with the parsed ones.
    void Settle(uint64_t ticket, Result<std::optional<Event>> outcome);
    // The cues parsed since the last call, in the order they were finished.
    std::vector<Parsed> TakeParsed();

private:
    struct State;
    explicit CueWorkers(std::shared_ptr<State> state);

    std::shared_ptr<State> state;
    std::vector<std::thread> threads;
};

}  // namespace lumra
