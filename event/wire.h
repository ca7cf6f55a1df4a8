#pragma once
// The primitives of the event stream, for the encoder, the decoder and the type messages:
// unsigned integers as one byte below 0x80, else a count byte (256 - n) and n big-endian bytes;
// signed integers zigzagged into unsigned ones; texts as a length and bytes. Internal to event/:
// the hot ones are inline, the readers forced so (the compiler otherwise keeps calls for them, at
// a third of a decode), so that encoding and decoding stay free of calls for them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "event/message_length.h"

namespace lumra::wire {

// Type ids known without a description.
constexpr int32_t kBool = 1;
constexpr int32_t kInt = 2;
constexpr int32_t kUint = 3;
constexpr int32_t kFloat = 4;
constexpr int32_t kBytes = 5;
constexpr int32_t kString = 6;
constexpr int32_t kComplex = 7;
constexpr int32_t kInterface = 8;
constexpr int32_t kLastReserved = 15;
constexpr int32_t kFirstDescribed = 64;

// The failing side of a Result with a printf-formatted text.
std::unexpected<Error> fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writing --------------------------------------------------------------------------------------

inline uint64_t zigzag(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    return value < 0 ? (~bits << 1) | 1 : bits << 1;
}

// Writes `value` at `out`, which has room for kMaxUintBytes; returns the end.
inline uint8_t* putUint(uint8_t* out, uint64_t value) {
    if (value < 0x80) {
        *out++ = static_cast<uint8_t>(value);
        return out;
    }
    int bytes = (std::bit_width(value) + 7) / 8;
    *out++ = static_cast<uint8_t>(256 - bytes);
    for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

inline uint8_t* putInt(uint8_t* out, int64_t value) {
    return putUint(out, zigzag(value));
}

inline uint8_t* putBytes(uint8_t* out, std::string_view bytes) {
    out = putUint(out, bytes.size());
    return std::copy(bytes.begin(), bytes.end(), out);
}

// A growing message, for bodies built once (the type descriptions).
struct MessageBuilder {
    std::vector<uint8_t> body;

    MessageBuilder& Uint(uint64_t value);
    MessageBuilder& Int(int64_t value) { return Uint(zigzag(value)); }
    MessageBuilder& Text(std::string_view text);
    // The length, then the body.
    std::vector<uint8_t> Framed() const;
};

// Reading --------------------------------------------------------------------------------------

// Reads the primitives of one message body; every read checks what is left first.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes)
        : next(bytes.data()), end(bytes.data() + bytes.size()) {}

    size_t Left() const { return static_cast<size_t>(end - next); }

    [[gnu::always_inline]] Result<uint64_t> Uint() {
        StreamUint read = PeekUint(std::span(next, end));
        if (read.status == StreamUint::Status::Read) {
            next += read.size;
            return read.value;
        }
        if (next == end) return fault("integer runs past the end of the message");
        if (read.status == StreamUint::Status::Bad)
            return fault("count byte %02X announces %zu bytes", *next, size_t{256} - *next);
        return fault("integer of %zu bytes runs past the end of the message", read.size - 1);
    }

    [[gnu::always_inline]] Result<int64_t> Int() {
        uint64_t bits = LUMRA_TRY(Uint());
        uint64_t half = bits >> 1;
        return static_cast<int64_t>((bits & 1) ? ~half : half);
    }

    Result<int32_t> TypeId() {
        int64_t id = LUMRA_TRY(Int());
        if (id < INT32_MIN || id > INT32_MAX)
            return fault("type id %lld out of range", static_cast<long long>(id));
        return static_cast<int32_t>(id);
    }

    // A length and that many bytes.
    [[gnu::always_inline]] Result<std::string_view> Bytes() {
        uint64_t length = LUMRA_TRY(Uint());
        if (length >= kMaxMessageLength || length > Left())
            return fault("text of %llu bytes, but the message has %zu left",
                         static_cast<unsigned long long>(length), Left());
        std::string_view bytes(reinterpret_cast<const char*>(next), length);
        next += length;
        return bytes;
    }

    // The element count of a list, array or map. Every element but a record at the very end of
    // the message takes at least one byte, so a count beyond what the message holds is refused
    // before anything is allocated or looped over for it.
    Result<uint64_t> Count() {
        uint64_t count = LUMRA_TRY(Uint());
        if (count > Left())
            return fault("%llu elements, but the message has %zu bytes left",
                         static_cast<unsigned long long>(count), Left());
        return count;
    }

private:
    const uint8_t* next;
    const uint8_t* end;
};

// Walks the field numbers of a record of `count` fields: each is the previous one plus a delta.
class RecordFields {
public:
    RecordFields(Reader& reader, size_t count) : reader(reader), count(count) {}

    // The next field number, or -1 at the record's end: a 0 delta or the end of the message.
    [[gnu::always_inline]] Result<int64_t> Next() {
        if (reader.Left() == 0) return -1;
        uint64_t delta = LUMRA_TRY(reader.Uint());
        if (delta == 0) return -1;
        if (delta >= kMaxDelta)
            return fault("field delta %llu too large", static_cast<unsigned long long>(delta));
        uint64_t room = count - static_cast<uint64_t>(last + 1);
        if (delta > room)
            return fault("field %llu of a record of %zu fields",
                         static_cast<unsigned long long>(last + delta), count);
        last += static_cast<int64_t>(delta);
        return last;
    }

private:
    static constexpr uint64_t kMaxDelta = uint64_t{1} << 63;

    Reader& reader;
    size_t count;
    int64_t last = -1;
};

}  // namespace lumra::wire
