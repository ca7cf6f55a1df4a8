#include "base/output_writer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/event_fd.h"
#include "base/format.h"
#include "base/log.h"
#include "base/write_all.h"

namespace lumra {

namespace {

// What one write takes at most of consecutive lines to the same descriptor: a write to a pipe of
// no more than PIPE_BUF bytes is never mixed with another process's.
constexpr size_t kWriteBatch = 4096;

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

// Shared by the writer and its thread, which may outlive it inside a write.
class OutputQueue {
public:
    OutputQueue(int outFd, int errFd, size_t room, size_t ceiling, EventFd roomFd)
        : outFd(outFd), errFd(errFd), room(room), ceiling(ceiling), roomFd(std::move(roomFd)) {}

    struct Chunk {
        Stream to;
        std::string bytes;
    };

    const int outFd, errFd;
    const size_t room, ceiling;
    const EventFd roomFd;
    std::atomic<size_t> waitingBytes{0};  // handed over, not yet written

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> waiting;
    uint64_t handed = 0;   // chunks taken, in all
    uint64_t finished = 0; // chunks written or failed, in all
    size_t leftOut = 0;    // chunks refused since the last one taken
    bool full = false;     // the waiting bytes reached `room`; RoomFd is signalled when they fall
    bool stopped = false;

    // With the lock held.
    void push(Stream to, std::string bytes) {
        waitingBytes += bytes.size();
        if (waitingBytes >= room) full = true;
        waiting.push_back(Chunk{to, std::move(bytes)});
        ++handed;
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopped || !waiting.empty(); });
            if (stopped) return;
            Stream to = waiting.front().to;
            std::string batch = std::move(waiting.front().bytes);
            waiting.pop_front();
            size_t chunks = 1;
            while (!waiting.empty() && waiting.front().to == to &&
                   batch.size() + waiting.front().bytes.size() <= kWriteBatch) {
                batch += waiting.front().bytes;
                waiting.pop_front();
                ++chunks;
            }
            lock.unlock();
            writeWhole(to == Stream::Out ? outFd : errFd, batch);
            lock.lock();
            waitingBytes -= batch.size();
            finished += chunks;
            if (full && waitingBytes < room) {
                full = false;
                roomFd.Signal();
            }
            changed.notify_all();
        }
    }
};

Result<std::unique_ptr<OutputWriter>> OutputWriter::Start(int outFd, int errFd, size_t room,
                                                         size_t ceiling) {
    EventFd roomFd = LUMRA_TRY(EventFd::Create());
    auto queue = std::make_shared<OutputQueue>(outFd, errFd, room, ceiling, std::move(roomFd));
    try {
        std::thread([queue] { queue->run(); }).detach();
    } catch (const std::system_error& error) {
        return Failure(std::string("the output's writer thread: ") + error.what());
    }
    return std::unique_ptr<OutputWriter>(new OutputWriter(std::move(queue)));
}

OutputWriter::~OutputWriter() {
    {
        std::lock_guard lock(queue->mutex);
        queue->stopped = true;
        queue->waiting.clear();
    }
    queue->changed.notify_all();
}

bool OutputWriter::Write(Stream to, std::string bytes) {
    {
        std::lock_guard lock(queue->mutex);
        if (queue->waitingBytes + bytes.size() > queue->ceiling) {
            ++queue->leftOut;
            return false;
        }
        if (queue->leftOut > 0) {
            queue->push(Stream::Err,
                        LogLine(Format("%zu lines of output left out: the reader had not taken "
                                       "%zu bytes",
                                       queue->leftOut, queue->ceiling)));
            queue->leftOut = 0;
        }
        queue->push(to, std::move(bytes));
    }
    queue->changed.notify_all();
    return true;
}

bool OutputWriter::HasRoom() const {
    return queue->waitingBytes.load(std::memory_order_relaxed) < queue->room;
}

int OutputWriter::RoomFd() const {
    return queue->roomFd.Fd();
}

bool OutputWriter::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue->mutex);
    uint64_t until = queue->handed;
    return queue->changed.wait_for(lock, timeout, [&] { return queue->finished >= until; });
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
