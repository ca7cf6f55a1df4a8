#pragma once
// Event streams written by hand for tests: primitives, framing and type descriptions built
// straight from the format's rules, independently of the encoder under test.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::test {

using Bytes = std::vector<uint8_t>;

// A message body under construction.
struct Body {
    Bytes bytes;

    Body& Uint(uint64_t value);
    Body& Int(int64_t value);
    Body& Text(std::string_view text);
    Body& Raw(const Bytes& raw);
};

// The body's length, then the body.
Bytes Message(const Body& body);

// Hex pairs separated by blanks; '#' starts a comment that runs to the line end.
Bytes Hex(std::string_view text);

// A golden message from tests/event/golden.
Bytes Golden(std::string_view file);

Bytes Concat(std::initializer_list<Bytes> parts);

// The two type messages every encoder stream starts with, from the golden files.
Bytes EventTypes();

// Type messages for foreign types.
struct FieldSpec {
    std::string name;
    int64_t id;
};
Bytes StructType(int64_t id, std::string_view name, const std::vector<FieldSpec>& fields);
Bytes SliceType(int64_t id, int64_t elem);
Bytes ArrayType(int64_t id, int64_t elem, int64_t len);
Bytes MapType(int64_t id, int64_t key, int64_t elem);
// alternative: 4 SelfEncoderT, 5 BinaryMarshalerT, 6 TextMarshalerT.
Bytes OpaqueType(int64_t id, int alternative);

// A stream from another sender: a record "Cue" (id 80) whose fields come in another order, with
// extra fields of every kind that can be skipped (a nested record that refers to itself among
// them) and an unmatched field of interface type that the value never carries. It reads as
// Event{Code 9, X -3, Text "Hello", Points {10, -20}, Tag "storm"}.
Bytes ForeignCueStream();

}  // namespace lumra::test
