#pragma once
// How an event stream is cut into messages: each message is its body's length, then the body.
// The decoder reads messages with this, and so does the intake, which finds where a record ends
// before it decodes anything.

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumra {

// A body is at least one byte long and shorter than this; texts inside one are too.
constexpr uint64_t kMaxMessageLength = uint64_t{1} << 30;

// Bytes an unsigned integer of the stream takes at most: the count byte and eight value bytes.
constexpr size_t kMaxUintBytes = 9;

// An unsigned integer of the stream at the front of some bytes: one byte below 0x80, else a count
// byte (256 - n) and n big-endian bytes.
struct StreamUint {
    enum class Status : uint8_t {
        Read,  // `value` took `size` bytes
        More,  // the bytes end first: the integer takes `size` bytes (1 when there were none)
        Bad,   // the count byte announces more than 8 bytes
    };
    Status status;
    uint64_t value = 0;
    size_t size = 0;
};

inline StreamUint PeekUint(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {StreamUint::Status::More, 0, 1};
    uint8_t first = bytes[0];
    if (first < 0x80) return {StreamUint::Status::Read, first, 1};
    size_t count = 256 - first;
    if (count > 8) return {StreamUint::Status::Bad, 0, 1};
    if (bytes.size() < 1 + count) return {StreamUint::Status::More, 0, 1 + count};
    uint64_t value = 0;
    for (size_t i = 1; i <= count; ++i) value = value << 8 | bytes[i];
    return {StreamUint::Status::Read, value, 1 + count};
}

// Whether a message of `length` body bytes may be read at all.
constexpr bool MessageLengthFits(uint64_t length) {
    return length != 0 && length < kMaxMessageLength;
}

}  // namespace lumra
