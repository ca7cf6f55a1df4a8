/*
 * Moves the event stream's bytes through file descriptors and memory. A Write takes everything or
 * fails, but a Read may give fewer bytes than asked, so callers loop as the decoder's readMessage
 * does.
 */
#include "event/bytes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lumra {

ByteSink::~ByteSink() = default;
ByteSource::~ByteSource() = default;

Result<void> FdSink::Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // send() accepts only sockets. For another descriptor the sink changes to write() for
            // good and retries the same bytes.
            if (socket && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
            return Failure("write: " + SystemReason(errno));
        }
        // A call may take only part: 4 of 10 bytes written leaves 6 for the next round.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

Result<size_t> FdSource::Read(std::span<uint8_t> into) {
    while (true) {
        ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return Failure("read: " + SystemReason(errno));
    }
}

Result<size_t> SpanSource::Read(std::span<uint8_t> into) {
    size_t size = std::min(into.size(), rest.size());
    std::copy_n(rest.begin(), size, into.begin());
    // Once `rest` is empty, further reads return 0, the end of the stream.
    rest = rest.subspan(size);
    return size;
}

Result<void> MemorySink::Write(std::span<const uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return {};
}

}  // namespace lumra
