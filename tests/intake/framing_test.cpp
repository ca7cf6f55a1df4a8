// Finding where a stream's record ends from its message lengths, as its bytes trickle in.

#include "intake/framing.h"

#include <gtest/gtest.h>

#include "event/stream.h"
#include "tests/support/cue_record.h"

namespace lumra {
namespace {

using Bytes = std::vector<uint8_t>;
using State = StreamFrame::State;

// The stream grows one byte at a time, then a second record follows: it is partial up to its
// last byte, whole from there on, and its end never moves past the first record.
TEST(StreamFrameTest, WholeExactlyAtTheRecordsLastByte) {
    const Bytes record = EncodeEvent(test::CueRecord()).value();
    Bytes stream = record;
    stream.insert(stream.end(), record.begin(), record.end());
    StreamFrame frame;
    for (size_t size = 0; size < record.size(); ++size)
        ASSERT_EQ(frame.Scan(std::span(stream).first(size)), State::Partial) << size;
    for (size_t size = record.size(); size <= stream.size(); ++size) {
        ASSERT_EQ(frame.Scan(std::span(stream).first(size)), State::Whole) << size;
        EXPECT_EQ(frame.End(), record.size());
    }
    EXPECT_EQ(DecodeEvent(std::span(stream).first(frame.End())), test::CueRecord());
}

// Whatever the pieces, the result is the same as for the whole stream at once.
TEST(StreamFrameTest, PiecesOfAnySize) {
    const Bytes record = EncodeEvent(test::CueRecord()).value();
    for (size_t piece = 1; piece <= record.size(); ++piece) {
        StreamFrame frame;
        State state = State::Partial;
        for (size_t size = piece; state == State::Partial; size += piece)
            state = frame.Scan(std::span(record).first(std::min(size, record.size())));
        EXPECT_EQ(state, State::Whole) << piece;
        EXPECT_EQ(frame.End(), record.size()) << piece;
    }
}

struct Declared {
    const char* name;
    Bytes stream;
    State state;
    uint64_t needed = 0;  // checked for partial streams
};

const Declared kDeclared[] = {
    {.name = "nothing yet", .stream = {}, .state = State::Partial, .needed = 1},
    {.name = "a length of 1 MiB + 1 with 3 bytes sent",
     .stream = {0xFD, 0x10, 0x00, 0x01, 0x05},
     .state = State::Partial,
     .needed = 4 + 0x100001},
    {.name = "a length's count byte without its bytes",
     .stream = {0xFC, 0x01},
     .state = State::Partial,
     .needed = 1},
    {.name = "a count byte announcing 9 bytes", .stream = {0xF7, 1, 2}, .state = State::Malformed},
    {.name = "an empty message", .stream = {0x00}, .state = State::Malformed},
    {.name = "a message of 2^30 bytes",
     .stream = {0xFC, 0x40, 0x00, 0x00, 0x00},
     .state = State::Malformed},
    {.name = "a type message, then a value message cut short",
     .stream = {0x03, 0xFF, 0x81, 0x00, 0x03, 0x02},
     .state = State::Partial,
     .needed = 8},
    {.name = "a value message of a type never described",
     .stream = {0x02, 0x02, 0x00},
     .state = State::Whole},
};

class DeclaredTest : public testing::TestWithParam<Declared> {};

TEST_P(DeclaredTest, ScansAsDeclared) {
    StreamFrame frame;
    EXPECT_EQ(frame.Scan(GetParam().stream), GetParam().state);
    if (GetParam().state == State::Partial) {
        EXPECT_EQ(frame.Needed(), GetParam().needed);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DeclaredTest, testing::ValuesIn(kDeclared), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace lumra
