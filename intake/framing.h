#pragma once
// Where the first record of a stream ends, found from its message lengths alone: the intake
// gathers a connection's bytes in memory and decodes them once, when the record is whole.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumra {

// Follows one stream as it grows. A stream is messages (a length, then a body); type messages
// carry a negative type id first, and the first message with any other id is the record's value,
// the last message the record needs. Checking the messages is the decoder's job: this only finds
// where they end, and refuses lengths no decoder would take.
class StreamFrame {
public:
    enum class State : uint8_t { Partial, Whole, Malformed };

    // Looks at `stream`, everything received so far (it only ever grows between calls).
    State Scan(std::span<const uint8_t> stream);
    // Whole: the record's bytes are stream[0, End()).
    size_t End() const { return end; }
    // How many bytes the stream needs at least, as far as its lengths say so far.
    uint64_t Needed() const { return needed; }

private:
    size_t next = 0;  // where the first message not yet passed starts
    size_t end = 0;
    uint64_t needed = 0;
};

}  // namespace lumra
