#include "base/output_writer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/event_fd.h"
#include "base/format.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "base/write_all.h"

namespace lumra {

namespace {

// Writes all of `bytes`, waiting for the reader as long as it takes; false when the descriptor
// fails (a reader gone: SIGPIPE is ignored by the stage).
bool writeWhole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (errno == EINTR) continue;
        // A descriptor shared with a process that made it non-blocking.
        if (errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// The count of bytes waiting, shared by the writer and its worker, which may outlive it inside
// a write.
struct OutputQueue {
    OutputQueue(size_t room, size_t ceiling, EventFd roomFd)
        : room(room), ceiling(ceiling), roomFd(std::move(roomFd)) {}

    // Counts `size` bytes as written; signals RoomFd when they fall below `room` from at or
    // above it. Every change of the count is one atomic step, so no crossing is missed.
    void written(size_t size) {
        size_t before = waitingBytes.fetch_sub(size);
        if (before >= room && before - size < room) roomFd.Signal();
    }

    const size_t room, ceiling;
    const EventFd roomFd;
    std::atomic<size_t> waitingBytes{0};  // handed over, not yet written
    std::atomic<size_t> leftOut{0};       // lines refused since the last one taken
};

namespace {

struct Chunk {
    int fd;
    std::string bytes;
};

}  // namespace

// Lines wait in the worker pool's queue, in the order they were handed over.
struct OutputWriter::Lines {
    Lines(std::shared_ptr<OutputQueue> counted)
        : pool({.Name = "lumra-output", .MaxWaiting = kMaxOutputLines},
               [counted](const Chunk& chunk) {
                   writeWhole(chunk.fd, chunk.bytes);
                   counted->written(chunk.bytes.size());
               }) {}

    WorkerPool<Chunk> pool;
};

Result<std::unique_ptr<OutputWriter>> OutputWriter::Start(int outFd, int errFd, size_t room,
                                                         size_t ceiling) {
    EventFd roomFd = LUMRA_TRY(EventFd::Create());
    auto queue = std::make_shared<OutputQueue>(room, ceiling, std::move(roomFd));
    try {
        return std::unique_ptr<OutputWriter>(
            new OutputWriter(outFd, errFd, queue, std::make_unique<Lines>(queue)));
    } catch (const std::system_error& error) {
        return Failure(std::string("the output's writer thread: ") + error.what());
    }
}

OutputWriter::OutputWriter(int outFd, int errFd, std::shared_ptr<OutputQueue> queue,
                           std::unique_ptr<Lines> lines)
    : outFd(outFd), errFd(errFd), queue(std::move(queue)), lines(std::move(lines)) {}

OutputWriter::~OutputWriter() = default;

bool OutputWriter::Write(Stream to, std::string bytes) {
    if (queue->waitingBytes.load() + bytes.size() > queue->ceiling) {
        ++queue->leftOut;
        return false;
    }
    if (size_t left = queue->leftOut.exchange(0); left > 0)
        post(Stream::Err, LogLine(Format("%zu lines of output left out: the reader had not taken "
                                         "%zu bytes",
                                         left, queue->ceiling)));
    if (post(to, std::move(bytes))) return true;
    ++queue->leftOut;
    return false;
}

bool OutputWriter::post(Stream to, std::string bytes) {
    size_t size = bytes.size();
    queue->waitingBytes += size;
    if (lines->pool.TryPost(Chunk{to == Stream::Out ? outFd : errFd, std::move(bytes)}))
        return true;
    queue->written(size);  // not taken after all
    return false;
}

bool OutputWriter::HasRoom() const {
    return queue->waitingBytes.load(std::memory_order_relaxed) < queue->room;
}

int OutputWriter::RoomFd() const {
    return queue->roomFd.Fd();
}

bool OutputWriter::Flush(std::chrono::milliseconds timeout) {
    return lines->pool.WaitIdle(timeout);
}

namespace {

std::atomic<OutputWriter*> processWriter{nullptr};
std::chrono::milliseconds processFlushWait{0};
// A reader that did not take the last bytes within the wait is not waited for again.
std::atomic<bool> flushGaveUp{false};

}  // namespace

Result<void> StartProcessOutput(std::chrono::milliseconds flushWait) {
    if (processWriter.load() != nullptr) return {};
    std::fflush(stdout);
    std::unique_ptr<OutputWriter> writer =
        LUMRA_TRY(OutputWriter::Start(STDOUT_FILENO, STDERR_FILENO));
    processFlushWait = flushWait;
    // Never destroyed: lines may come from threads that run until the process ends.
    processWriter.store(writer.release());
    std::atexit(FlushProcessOutput);
    return {};
}

OutputWriter* ProcessOutput() {
    return processWriter.load(std::memory_order_acquire);
}

void WriteOutput(Stream to, std::string bytes) {
    if (OutputWriter* writer = ProcessOutput()) {
        writer->Write(to, std::move(bytes));
    } else if (to == Stream::Err) {
        WriteAll(STDERR_FILENO, bytes);
    } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
    }
}

void FlushProcessOutput() {
    OutputWriter* writer = ProcessOutput();
    if (writer == nullptr || flushGaveUp.load()) return;
    if (!writer->Flush(processFlushWait)) flushGaveUp = true;
}

}  // namespace lumra
