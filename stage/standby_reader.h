#pragma once
// Reading a show's standby cue ahead of its GO, off every thread that must keep going: its words
// are parsed (which looks at its picture, and a path on a dead mount can take that look forever)
// on a thread of its own, then handed to the loader to be read and decoded into its ready cache.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

class StandbyReader {
public:
    // `parse` turns a cue's words into its record; `prepare` hands the record to the loader and
    // must never wait. Neither is called once the reader is destroyed.
    StandbyReader(std::function<Result<Event>(const std::string& line)> parse,
                  std::function<void(const Event&, const std::string& name)> prepare);
    // Never waits for a parse: a thread still inside one is left to end on its own.
    ~StandbyReader();
    StandbyReader(const StandbyReader&) = delete;
    StandbyReader& operator=(const StandbyReader&) = delete;

    // Any thread, never waits: the cue now on standby. Only the newest waits to be read.
    void Read(std::string line, std::string name);

    struct State;

private:
    std::shared_ptr<State> state;
};

}  // namespace lumra
