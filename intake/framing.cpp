#include "intake/framing.h"

#include <optional>

namespace lumra {
namespace {

constexpr uint64_t kMaxMessage = uint64_t{1} << 30;  // the decoder's bound on a body's length

struct Uint {
    uint64_t value;
    size_t size;  // bytes it took
};

enum class Short : uint8_t { More, Bad };

// An unsigned integer of the stream at the start of `bytes`: one byte below 0x80, else a count
// byte (256 - n) and n big-endian bytes.
std::optional<Uint> readUint(std::span<const uint8_t> bytes, Short& why) {
    if (bytes.empty()) {
        why = Short::More;
        return std::nullopt;
    }
    uint8_t first = bytes[0];
    if (first < 0x80) return Uint{first, 1};
    size_t count = 256 - first;
    if (count > 8) {
        why = Short::Bad;
        return std::nullopt;
    }
    if (bytes.size() < 1 + count) {
        why = Short::More;
        return std::nullopt;
    }
    uint64_t value = 0;
    for (size_t i = 1; i <= count; ++i) value = value << 8 | bytes[i];
    return Uint{value, 1 + count};
}

}  // namespace

StreamFrame::State StreamFrame::Scan(std::span<const uint8_t> stream) {
    for (;;) {
        Short why = Short::More;
        std::optional<Uint> length = readUint(stream.subspan(std::min(next, stream.size())), why);
        if (!length) {
            needed = next + 1;
            return why == Short::Bad ? State::Malformed : State::Partial;
        }
        if (length->value == 0 || length->value >= kMaxMessage) return State::Malformed;
        size_t body = next + length->size;
        size_t messageEnd = body + length->value;
        needed = messageEnd;
        if (stream.size() < messageEnd) return State::Partial;
        // The body's first integer is the zig-zagged type id: odd means negative, a type message.
        std::optional<Uint> id = readUint(stream.subspan(body, length->value), why);
        if (!id || id->value % 2 == 0) {
            end = messageEnd;  // the value message, or a message only the decoder can judge
            return State::Whole;
        }
        next = messageEnd;
    }
}

}  // namespace lumra
