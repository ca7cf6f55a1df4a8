#pragma once
// Where the event stream's bytes go and come from: sockets and other file descriptors, memory.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace lumra {

// Where an encoder's bytes go.
class ByteSink {
public:
    virtual ~ByteSink();
    // Writes all of `bytes` or fails.
    virtual Result<void> Write(std::span<const uint8_t> bytes) = 0;
};

// Where a decoder's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource();
    // Reads at most into.size() bytes; 0 means the end of the stream.
    virtual Result<size_t> Read(std::span<uint8_t> into) = 0;
};

// Writes to a file descriptor it does not own. Sockets get MSG_NOSIGNAL, so a peer that went
// away is an error and not a SIGPIPE.
class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd) : fd(fd) {}
    Result<void> Write(std::span<const uint8_t> bytes) override;

private:
    int fd;
    bool socket = true;  // until send() says otherwise
};

// Reads from a file descriptor it does not own.
class FdSource final : public ByteSource {
public:
    explicit FdSource(int fd) : fd(fd) {}
    Result<size_t> Read(std::span<uint8_t> into) override;

private:
    int fd;
};

// Reads from bytes in memory, which must outlive the source.
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : rest(bytes) {}
    Result<size_t> Read(std::span<uint8_t> into) override;
    // What has not been read yet.
    std::span<const uint8_t> Rest() const { return rest; }

private:
    std::span<const uint8_t> rest;
};

// Collects everything written to it.
class MemorySink final : public ByteSink {
public:
    Result<void> Write(std::span<const uint8_t> bytes) override;

    std::vector<uint8_t> Bytes;
};

}  // namespace lumra
