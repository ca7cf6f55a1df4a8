#pragma once
// Reading Events from an event stream: type messages describe records and lists, a value
// message carries an Event. Fields are matched to Event's by name; foreign ones are skipped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "event/bytes.h"
#include "event/event.h"

namespace lumra {

// Reads Events from one stream.
class StreamDecoder {
public:
    explicit StreamDecoder(ByteSource& source);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Reads type messages up to and including the next value message, and nothing after it.
    // Once a read has failed, every later read fails with the same error.
    Result<Event> Decode();

private:
    class State;  // the message buffer and the types the stream has described
    State& state();

    // The state lives inside the decoder: a decoder costs no allocation of its own.
    static constexpr size_t kStateSize = 1024;
    alignas(std::max_align_t) std::byte storage[kStateSize];
};

// Reads the first Event of a stream held in memory.
Result<Event> DecodeEvent(std::span<const uint8_t> stream);

}  // namespace lumra
