#pragma once
// Writing Events as an event stream: the type messages a stream still lacks, then a value
// message per Event.

#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "event/bytes.h"
#include "event/event.h"

namespace lumra {

// Writes Events as one stream. The first Encode describes the types, later ones only add values.
class StreamEncoder {
public:
    explicit StreamEncoder(ByteSink& sink) : sink(sink) {}
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Writes the type messages this stream still lacks, then the value message; one Write each.
    // Fails with the sink's error, or when the Event does not fit in a message.
    Result<void> Encode(const Event& event);

private:
    ByteSink& sink;
    bool eventDescribed = false;
    bool listDescribed = false;
    // Scratch for the value message: the usual, short ones need no allocation.
    std::array<uint8_t, 512> small;
    std::vector<uint8_t> large;
};

// The whole stream of one Event, as a fresh encoder writes it.
Result<std::vector<uint8_t>> EncodeEvent(const Event& event);

}  // namespace lumra
