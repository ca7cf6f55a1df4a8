#pragma once
// The process's output (log lines on standard error, messages on standard output) written by a
// thread of its own, so that a reader that stops (a stalled supervisor, `lumra -s 2>&1 | less`
// left alone) stops only that thread: whoever makes a line hands it over and goes on.
//
// Lines are written in the order they were handed over, whichever of the two they go to. Past
// kOutputRoom bytes waiting the writer is full: lines are still taken (whoever makes them never
// waits), and the intake, which makes most of them, stops taking records until there is room
// again (RoomFd). Only past kOutputCeiling are lines left out, and counted.
//
// Without a started writer (the client, most tests) Write writes at once, as it always did.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace lumra {

// About 3,000 records' log lines: a reader that pauses for a moment holds nothing up; beyond it
// the reader has stopped, and the stage stops taking records rather than lose their lines.
inline constexpr size_t kOutputRoom = size_t{1} << 20;
// Lines made where nothing waits for room (the frame loop, the console) cannot take the stage's
// memory while the reader is stuck: past this they are left out and counted.
inline constexpr size_t kOutputCeiling = size_t{64} << 20;
// And lines waiting at most, whatever their size: each costs a queue entry beside its bytes.
inline constexpr size_t kMaxOutputLines = size_t{1} << 18;

enum class Stream { Out, Err };

struct OutputQueue;

class OutputWriter {
public:
    // A writer thread writing to `outFd` and `errFd`, which must stay open for as long as the
    // thread may write (for the standard ones, the process's life).
    static Result<std::unique_ptr<OutputWriter>> Start(int outFd, int errFd,
                                                       size_t room = kOutputRoom,
                                                       size_t ceiling = kOutputCeiling);
    // Lines not yet written are dropped; the worker inside a write stays there, holding only
    // the count of waiting bytes, until the reader takes the bytes or goes.
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Any thread, never waiting for the reader: queues `bytes` for `to`. False when they were
    // left out (over the ceiling or kMaxOutputLines); the first write after that says how many
    // were.
    bool Write(Stream to, std::string bytes);
    // Whether fewer than `room` bytes wait.
    bool HasRoom() const;
    // An eventfd made readable each time the waiting bytes fall below `room` again after
    // reaching it. Drain it before looking at HasRoom, then wait on it.
    int RoomFd() const;
    // Waits until every byte handed over so far is written, at most `timeout`; false when some
    // still wait.
    bool Flush(std::chrono::milliseconds timeout);

private:
    struct Lines;
    OutputWriter(int outFd, int errFd, std::shared_ptr<OutputQueue> queue,
                 std::unique_ptr<Lines> lines);
    // Counts the bytes and hands them to the worker; false when its queue is full.
    bool post(Stream to, std::string bytes);

    const int outFd, errFd;
    std::shared_ptr<OutputQueue> queue;
    std::unique_ptr<Lines> lines;
};

// The process's writer on standard output and error, from now to the process's end; Write and
// the logger go through it. A normal exit (a return from main) waits at most `flushWait` for the
// last bytes. Started once; the error says why no thread could be made (the output then stays
// direct).
Result<void> StartProcessOutput(std::chrono::milliseconds flushWait);

// To the process's writer, or straight to the descriptor when there is none: a whole line or
// message, never waiting for the reader once the writer runs.
void WriteOutput(Stream to, std::string bytes);
// The process's writer, or null before StartProcessOutput.
OutputWriter* ProcessOutput();
// Writes what the process's writer holds, within the wait given to StartProcessOutput; at once
// without a writer. For the ways out that skip exit handlers (Fail, _exit).
void FlushProcessOutput();

}  // namespace lumra
