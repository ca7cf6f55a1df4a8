#pragma once
// Reading a show's standby cue ahead of its GO, off every thread that must keep going: its words
// are parsed (which looks at its picture, and a path on a dead mount can take that look forever)
// on a worker of its own, then handed to the loader to be read and decoded into its ready cache.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/worker_pool.h"
#include "event/event.h"

namespace lumra {

class StandbyReader {
public:
    // A standby cue's parse still going after this is on a file system that does not answer;
    // the next standby cue gets a worker of its own.
    static constexpr std::chrono::seconds kHungAfter{2};
    // Workers started in place of hung ones: a dead mount under a show's folder takes one each
    // time standby moves to a cue that names it, and standby moves at the pace of an operator.
    static constexpr size_t kMaxExtra = 2;
    // At the reader's end, how long its idle worker is waited for; a parse is never waited for.
    static constexpr std::chrono::milliseconds kEndWait{50};

    // `parse` turns a cue's words into its record; `prepare` hands the record to the loader and
    // must never wait. Neither is called once the reader is destroyed.
    StandbyReader(std::function<Result<Event>(const std::string& line)> parse,
                  std::function<void(const Event&, const std::string& name)> prepare);
    // Never waits for a parse: a worker still inside one is left to end on its own.
    ~StandbyReader();
    StandbyReader(const StandbyReader&) = delete;
    StandbyReader& operator=(const StandbyReader&) = delete;

    // Any thread, never waits: the cue now on standby. Only the newest waits to be read.
    void Read(std::string line, std::string name);

    // Shared with the worker, which may outlive the reader.
    struct Shared;

private:
    struct Wanted {};  // a job: read the newest cue, if one waits

    std::shared_ptr<Shared> shared;
    WorkerPool<Wanted> pool;  // last: its worker stops before the rest goes
};

}  // namespace lumra
