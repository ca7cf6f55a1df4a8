#pragma once
// The event stream: the self-describing byte format in which one Event travels over a connection.
// A stream is a sequence of messages (a length, then a body): type messages that describe a record
// or a list type, then a value message that carries the Event itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "event/event.h"

namespace lumra {

namespace detail {
class StreamReader;
struct StreamFault;
}  // namespace detail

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

// Writes Events as one stream. The first Encode describes the types, later ones only add values.
class StreamEncoder {
public:
    explicit StreamEncoder(ByteSink& sink) : sink(sink) {}
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Writes the type messages this stream still lacks, then the value message; one Write each.
    Result<void> Encode(const Event& event);

private:
    ByteSink& sink;
    bool eventDescribed = false;
    bool listDescribed = false;
    std::vector<uint8_t> message;  // scratch for the value message
};

// Reads Events from one stream.
class StreamDecoder {
public:
    explicit StreamDecoder(ByteSource& source) : source(source) {}
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Reads type messages up to and including the next value message, and nothing after it.
    // Once a read has failed, every later read fails with the same error.
    Result<Event> Decode();

private:
    using Reader = detail::StreamReader;
    template <class T = void>
    using Parsed = std::expected<T, detail::StreamFault>;

    // What a type message describes.
    enum class Kind : uint8_t { Array, Slice, Struct, Map, Opaque };
    struct Field {
        int32_t id;     // the field's type id
        int16_t match;  // index of the Event field of the same name, or kUnmatched, kNameless
    };
    struct Type {
        int32_t id = 0;
        Kind kind = Kind::Opaque;
        int32_t elem = 0;         // Array, Slice, Map
        int32_t key = 0;          // Map
        int64_t len = 0;          // Array
        uint32_t firstField = 0;  // Struct: its fields in `fields`
        uint32_t fieldCount = 0;
    };

    Parsed<Event> decodeNext();
    Parsed<> readMessage();
    Parsed<> readTypeMessage(int64_t negatedId, Reader& reader);
    Parsed<Event> readValueMessage(int64_t id, Reader& reader);
    Parsed<> checkRecord(const Type& record) const;
    Parsed<> checkSkippable(std::vector<int32_t> pending) const;
    Parsed<> skip(Reader& reader, int32_t id, int depth) const;
    const Type* findType(int32_t id) const;
    std::span<const Field> fieldsOf(const Type& record) const;

    static constexpr size_t kInlineMessage = 512;

    ByteSource& source;
    std::array<uint8_t, kInlineMessage> small;        // holds the usual, short messages
    std::vector<uint8_t> large;                       // and this the others
    std::span<const uint8_t> message;                 // the current message, in one of the two
    std::vector<Type> types;                          // in the order described
    std::unordered_map<int32_t, uint32_t> typeIndex;  // id to position, once there are many
    std::vector<Field> fields;                        // the fields of every described record
    std::optional<Error> failed;
};

// The whole stream of one Event, as a fresh encoder writes it.
std::vector<uint8_t> EncodeEvent(const Event& event);

// Reads the first Event of a stream held in memory.
Result<Event> DecodeEvent(std::span<const uint8_t> stream);

}  // namespace lumra
