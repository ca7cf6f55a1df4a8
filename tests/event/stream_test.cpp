/*
 * Checks the event stream format in both directions: the encoder against stored bytes, the decoder
 * against streams built by hand, and each against the other. A stream is a row of messages with a
 * length in front; type descriptions carry negative ids, and the value that follows carries the
 * positive id of a described record. Most tests are tables of streams that must be read or
 * refused, using Body and Message for the bytes and EventTypes for the usual descriptions. The
 * last group replaces the byte source to check how the decoder reads, stops and fails.
 */
#include "event/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/cue_record.h"
#include "tests/support/stream_bytes.h"

namespace lumra {
namespace {

using test::Body;
using test::Bytes;
using test::Concat;
using test::EventTypes;
using test::Golden;
using test::Hex;
using test::Message;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// The most negative value has no positive counterpart, so it shows whether the sign is folded in
// without an overflow.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

// A record that sets every field.
Event fullEvent() {
    return test::CueRecord();
}

// Records every Write separately.
class RecordingSink : public ByteSink {
public:
    Result<void> Write(std::span<const uint8_t> bytes) override {
        // Compares with the number of writes recorded so far, so failAt 0 fails the first write
        // and failAt 2 the third. A failed write is not recorded, which makes later writes to the
        // same sink fail as well.
        if (failAt == writes.size()) return Failure("write: broken pipe");
        // Copies the bytes, because the memory behind the span belongs to the caller and may
        // change after this call.
        writes.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    std::vector<Bytes> writes;
    // SIZE_MAX is a count the list does not reach, so by default no write fails.
    size_t failAt = SIZE_MAX;
};

// Encoding -----------------------------------------------------------------------------------

struct GoldenCase {
    std::string name;
    Event event;
    // Holds the value message alone. The two descriptions are the same for every event and come
    // from EventTypes.
    std::string valueFile;
};

class GoldenStream : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenStream, EncodesTheFormatsBytesAndDecodesThemBack) {
    const GoldenCase& c = GetParam();
    Bytes expected = Concat({EventTypes(), Golden(c.valueFile)});

    RecordingSink sink;
    ASSERT_TRUE(StreamEncoder(sink).Encode(c.event));
    // One write per message: the two descriptions, then the value.
    ASSERT_EQ(sink.writes.size(), 3u);
    // Checking each write separately shows where the message borders are, which the joined bytes
    // from EncodeEvent cannot show.
    EXPECT_EQ(sink.writes[0], Golden("event_type.hex"));
    EXPECT_EQ(sink.writes[1], Golden("int_list_type.hex"));
    EXPECT_EQ(sink.writes[2], Golden(c.valueFile));
    EXPECT_EQ(EncodeEvent(c.event).value(), expected);

    // Decodes the stored bytes and not the encoder's output, so a mistake made the same way on
    // both sides cannot cancel itself out.
    Result<Event> decoded = DecodeEvent(expected);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, c.event);
}

// "Line" jumps over fields: Code is field 0 and X is field 3, so X is written with distance 3, and
// its value -5 becomes the byte 09. Its Points end in 0, which must not be dropped from the list.
// "AllZero" has no field that differs from its default.
const GoldenCase goldenCases[] = {
    {.name = "Hi", .event = {.Code = 1, .Text = "Hi"}, .valueFile = "value_hi.hex"},
    {.name = "Line",
     .event =
         {.Code = 9, .X = -5, .Delay = 2, .FontSize = 300, .Points = {10, -20, 300, 0}, .Tag = "a"},
     .valueFile = "value_line.hex"},
    {.name = "AllZero", .event = {}, .valueFile = "value_zero.hex"},
};
INSTANTIATE_TEST_SUITE_P(Event, GoldenStream, testing::ValuesIn(goldenCases),
                         [](const auto& info) { return info.param.name; });

TEST(StreamEncoder, DescribesTypesOnlyOncePerStream) {
    RecordingSink sink;
    StreamEncoder encoder(sink);
    ASSERT_TRUE(encoder.Encode({.Code = 1, .Text = "Hi"}));
    // The second call adds one write, not three: two descriptions and two values make four.
    ASSERT_TRUE(encoder.Encode({.Code = 1, .Text = "Hi"}));
    ASSERT_EQ(sink.writes.size(), 4u);
    EXPECT_EQ(sink.writes[3], Golden("value_hi.hex"));

    // And a decoder reads both values of such a stream.
    Bytes stream = Concat({sink.writes[0], sink.writes[1], sink.writes[2], sink.writes[3]});
    // The source reads from `stream` without owning it, so `stream` has to stay alive while the
    // decoder is in use.
    SpanSource source(stream);
    StreamDecoder decoder(source);
    for (int i = 0; i < 2; ++i) {
        Result<Event> event = decoder.Decode();
        ASSERT_TRUE(event) << event.error().text;
        EXPECT_EQ(event->Text, "Hi");
    }
    // The stream is used up after two values, and running out of input is an error, not an empty
    // event.
    EXPECT_FALSE(decoder.Decode());
}

TEST(StreamEncoder, ReturnsTheSinksErrorAndStopsWriting) {
    // Positions 0 and 1 break one of the two descriptions and position 2 breaks the value. The
    // sink keeps the writes before the failure, so their number equals failAt.
    for (size_t failAt = 0; failAt < 3; ++failAt) {
        RecordingSink sink;
        sink.failAt = failAt;
        Result<void> result = StreamEncoder(sink).Encode({.Code = 1});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "write: broken pipe");
        EXPECT_EQ(sink.writes.size(), failAt);
    }
}

// The integer examples of the format, as the value of FontSize (field 8, delta 9).
struct IntegerCase {
    int64_t value;
    std::string hex;
};

class IntegerEncoding : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerEncoding, MatchesTheFormatBothWays) {
    const IntegerCase& c = GetParam();
    Event event{.FontSize = c.value};
    Bytes value = Hex(c.hex);
    // FF 82 is the type id 65, since a positive number is doubled to 130. 09 leads from -1 to
    // field 8, and the final 00 ends the record. For the value 64 the body is FF 82 09 FF 80 00,
    // six bytes, and Message puts 06 in front.
    Bytes body = Concat({Hex("FF 82 09"), value, Hex("00")});
    Bytes expected = Concat({EventTypes(), Message(Body().Raw(body))});
    EXPECT_EQ(EncodeEvent(event).value(), expected);
    Result<Event> decoded = DecodeEvent(expected);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->FontSize, c.value);
}

// The rows sit on both sides of the points where the encoding grows. 63 doubles to 126 and fits in
// one byte, 7E; 64 doubles to 128 and needs a count byte, FF 80. On the negative side -64 becomes
// 127, still one byte, and -65 becomes 129, FF 81.
const IntegerCase integerCases[] = {
    {.value = 1, .hex = "02"},
    {.value = -1, .hex = "01"},
    {.value = 2, .hex = "04"},
    {.value = -2, .hex = "03"},
    {.value = 63, .hex = "7E"},
    {.value = -64, .hex = "7F"},
    {.value = 64, .hex = "FF 80"},
    {.value = -65, .hex = "FF 81"},
    {.value = 65, .hex = "FF 82"},
    {.value = -128, .hex = "FF FF"},         // unsigned 255
    {.value = 128, .hex = "FE 01 00"},       // unsigned 256
    {.value = -32768, .hex = "FE FF FF"},    // unsigned 65535
    {.value = 32768, .hex = "FD 01 00 00"},  // unsigned 65536
    {.value = kInt64Max, .hex = "F8 FF FF FF FF FF FF FF FE"},
    {.value = kInt64Min, .hex = "F8 FF FF FF FF FF FF FF FF"},
};
INSTANTIATE_TEST_SUITE_P(Format, IntegerEncoding, testing::ValuesIn(integerCases));

TEST(StreamEncoder, WritesEveryElementOfAListOfZeros) {
    // Nine bytes follow the length: the id FF 82, the distance 0D to field 12, the count 04, four
    // zeros for the elements and one zero to end the record. Fields that are zero are left out,
    // but elements cannot be, because the count promises four of them.
    Bytes expected = Concat({EventTypes(), Hex("09 FF 82 0D 04 00 00 00 00 00")});
    EXPECT_EQ(EncodeEvent({.Points = {0, 0, 0, 0}}).value(), expected);
}

// Round trips ---------------------------------------------------------------------------------

struct RoundTripCase {
    std::string name;
    Event event;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesWhatWasEncoded) {
    const Event& event = GetParam().event;
    Result<Event> decoded = DecodeEvent(EncodeEvent(event).value());
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, event);
}

// "NotUtf8" gives an explicit length for the path because it contains a zero byte, where a plain C
// string would end; texts are bytes and must come back unchanged. The length of "LongText",
// 100000, is 01 86 A0 and so takes a count byte and three more, FD 01 86 A0. "ManyPoints" does the
// same for a long list, with -7 stored as 0D in each element.
const RoundTripCase roundTripCases[] = {
    {.name = "Full", .event = fullEvent()},
    {.name = "Int32Limits", .event = {.Code = kInt32Min, .X = kInt32Max, .Y = kInt32Min}},
    {.name = "Int64Limits",
     .event = {.Delay = kInt64Min,
               .FontSize = kInt64Max,
               .Multiply = -1,
               .Points = {kInt64Min, kInt64Max, -1, 0, 1},
               .DimSpeed = kInt64Min}},
    {.name = "NegativeNumbers",
     .event = {.Code = -1, .X = -800, .Y = -600, .Delay = -2, .Points = {-10, -20}}},
    {.name = "NotUtf8",
     .event = {.ImageURI = std::string("/tmp/\xFF\xFE\0x", 8),
               .Text = "\xC3\x28 \xE2\x82",
               .Tag = std::string(1, '\0')}},
    {.name = "LongText", .event = {.Code = 1, .Text = std::string(100000, 'x')}},
    {.name = "ManyPoints", .event = {.Points = std::vector<int64_t>(5000, -7)}},
};
INSTANTIATE_TEST_SUITE_P(Event, RoundTrip, testing::ValuesIn(roundTripCases),
                         [](const auto& info) { return info.param.name; });

// Streams from other senders that are read ----------------------------------------------------

// A value message of type `id` whose body after the id is `fields`.
Bytes value(int64_t id, const Body& fields) {
    // The id is written as a positive number, which is what tells a value message from a type
    // description.
    return Message(Body().Int(id).Raw(fields.bytes));
}

TEST(StreamDecoder, MatchesFieldsByNameAndSkipsForeignFieldsOfEveryKind) {
    Result<Event> event = DecodeEvent(test::ForeignCueStream());
    ASSERT_TRUE(event) << event.error().text;
    // Fields not named here must still have their defaults, so a skipped field whose bytes ended
    // up in Event would show as a difference.
    EXPECT_EQ(*event,
              (Event{.Code = 9, .X = -3, .Text = "Hello", .Points = {10, -20}, .Tag = "storm"}));
}

struct AcceptedCase {
    std::string name;
    Bytes stream;
    Event want;
};

class AcceptedStream : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedStream, Decodes) {
    Result<Event> event = DecodeEvent(GetParam().stream);
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(*event, GetParam().want);
}

// Distances count from -1, so Uint(1).Int(2) sets field 0, Code, to 2, and in "ExplicitZero" the
// following Uint(3) leads to field 3, X. A record may end with its message instead of a 0;
// "ListOfEmptyRecords" relies on this, as its three zeros all belong to the list's elements. The
// value 2147483648 is accepted for FontSize, which has 64 bits, though not for Code. In the last
// row distance 1 means Points, because that description has no other field: the names decide, not
// the positions in Event or the ids.
const AcceptedCase acceptedCases[] = {
    {.name = "RecordWithoutFields",
     .stream = Concat({test::StructType(65, "Empty", {}), value(65, Body().Uint(0))}),
     .want = {}},
    {.name = "RecordEndsWithItsMessage",
     .stream = Concat({EventTypes(), value(65, Body().Uint(1).Int(2))}),
     .want = {.Code = 2}},
    {.name = "BytesAfterTheRecordAreIgnored",
     .stream = Concat({EventTypes(), value(65, Body().Uint(1).Int(2).Uint(0).Raw(Hex("FF FF")))}),
     .want = {.Code = 2}},
    {.name = "ExplicitZero",
     .stream = Concat({EventTypes(), value(65, Body().Uint(1).Int(0).Uint(3).Int(0).Uint(0))}),
     .want = {}},
    {.name = "FontSizeBeyondInt32",
     .stream = Concat({EventTypes(), value(65, Body().Uint(9).Int(int64_t{1} << 31).Uint(0))}),
     .want = {.FontSize = int64_t{1} << 31}},
    {.name = "TypeDescribedAfterTheRecordButBeforeTheValue",
     .stream = Concat({test::StructType(65, "Event", {{"Code", 2}, {"Extra", 70}}),
                       test::SliceType(70, 2),
                       value(65, Body().Uint(1).Int(4).Uint(1).Uint(1).Int(1).Uint(0))}),
     .want = {.Code = 4}},
    {.name = "ListOfEmptyRecords",
     .stream = Concat({test::StructType(70, "Unit", {{"A", 2}}), test::SliceType(71, 70),
                       test::StructType(65, "Event", {{"Code", 2}, {"Units", 71}}),
                       value(65, Body().Uint(1).Int(4).Uint(1).Uint(3).Uint(0).Uint(0).Uint(0))}),
     .want = {.Code = 4}},
    {.name = "TypesOutOfOrderAndAnotherValueId",
     .stream = Concat({test::SliceType(200, 2), test::StructType(100, "X", {{"Points", 200}}),
                       value(100, Body().Uint(1).Uint(1).Int(5).Uint(0))}),
     .want = {.Points = {5}}},
};
INSTANTIATE_TEST_SUITE_P(Foreign, AcceptedStream, testing::ValuesIn(acceptedCases),
                         [](const auto& info) { return info.param.name; });

// Streams that are refused --------------------------------------------------------------------

struct RejectedCase {
    std::string name;
    Bytes stream;
    std::string error;  // part of the error text
};

class RejectedStream : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedStream, FailsWithTheRulesError) {
    Result<Event> event = DecodeEvent(GetParam().stream);
    // If a stream is decoded by mistake, the message prints the event that came out of it.
    ASSERT_FALSE(event) << "decoded " << event->String();
    EXPECT_NE(event.error().text.find(GetParam().error), std::string::npos) << event.error().text;
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the text begins with the prefix.
    EXPECT_EQ(event.error().text.rfind("event stream: ", 0), 0u) << event.error().text;
}

// Event type messages, then a value message of type 65 with `fields`.
Bytes eventWith(const Body& fields) {
    return Concat({EventTypes(), value(65, fields)});
}

// A record type 65 with the given fields, then a value message with `fields`.
Bytes describedAs(const std::vector<test::FieldSpec>& described, const Body& fields,
                  const Bytes& moreTypes = {}) {
    // `moreTypes` must not use the ids 65 and 66. Both are described here, and an id that is
    // described twice is refused before the row's own rule is reached. The order of the
    // descriptions does not matter, as long as all of them come before the value.
    return Concat({moreTypes, test::SliceType(66, 2), test::StructType(65, "Event", described),
                   value(65, fields)});
}

// Node{Next Node}, nested `depth` times.
Bytes deepNodes(int depth) {
    Body fields;
    fields.Uint(1).Int(1).Uint(1);  // Code 1, then the field Node
    // Every 1 is the distance to Next, the single field of Node, and so opens one more record
    // inside the last. The zeros that would close them are left out, since a record may end with
    // its message.
    for (int i = 0; i < depth; ++i) fields.Uint(1);
    return describedAs({{"Code", 2}, {"Node", 70}}, fields,
                       test::StructType(70, "Node", {{"Next", 70}}));
}

// Many rows sit one step past a limit. FC 40 00 00 00 is a four-byte length of 2^30, and F7
// announces nine bytes where eight are the most. Event has fields 0 to 14: Uint(16) leads from -1
// straight to 15, while Uint(15) reaches 14 and one more step gives 15. Claimed sizes are compared
// with what the message still holds, so a text of 5 bytes fails when 2 follow. A field that Event
// does not have still needs a described type, because its value cannot be skipped otherwise.
const RejectedCase rejectedCases[] = {
    // Framing.
    {.name = "EmptyStream", .stream = {}, .error = "ends before an event"},
    {.name = "ZeroLength", .stream = Hex("00"), .error = "message length 0"},
    {.name = "LengthOf2To30", .stream = Hex("FC 40 00 00 00"), .error = "out of range"},
    {.name = "LengthCountByteOver8",
     .stream = Hex("F7 01 02 03 04 05 06 07 08 09"),
     .error = "count byte F7"},
    {.name = "TruncatedLength", .stream = Hex("FE 01"), .error = "ends inside a message"},
    {.name = "TruncatedBody", .stream = Hex("05 FF 81 03"), .error = "ends inside a message"},
    {.name = "TypesWithoutValue", .stream = EventTypes(), .error = "ends before an event"},
    // Type messages.
    {.name = "TypeIdBelow64", .stream = test::SliceType(63, 2), .error = "id 63"},
    {.name = "TypeIdOfTheMostNegativeValue",  // found by fuzzing
     .stream = Message(Body().Int(kInt64Min).Uint(2).Uint(0)),
     .error = "id 9223372036854775808, below 64 or out of range"},
    {.name = "TypeIdBeyondInt32",
     .stream = test::SliceType(int64_t{1} << 32, 2),
     .error = "out of range"},
    {.name = "DuplicateTypeId",
     .stream = Concat({Golden("event_type.hex"), Golden("event_type.hex")}),
     .error = "type id 65 described twice"},
    {.name = "WireTypeWithTrailingBytes",
     .stream = Message(Body().Int(-70).Uint(2).Uint(2).Int(2).Uint(0).Uint(0).Uint(0)),
     .error = "1 bytes after the description of type 70"},
    {.name = "WireTypeWithoutAlternative",
     .stream = Message(Body().Int(-70).Uint(0)),
     .error = "without any alternative"},
    {.name = "WireTypeWithTwoAlternatives",
     .stream = Message(Body().Int(-70).Uint(2).Uint(0).Uint(1).Uint(0).Uint(0)),
     .error = "two alternatives"},
    {.name = "WireTypeFieldOutOfRange",
     .stream = Message(Body().Int(-70).Uint(8).Uint(0)),
     .error = "field 7 of a record of 7 fields"},
    {.name = "FieldListLongerThanMessage",
     .stream = Message(Body().Int(-70).Uint(3).Uint(2).Uint(100000000)),
     .error = "100000000 elements"},
    {.name = "DescriptionNameLongerThanMessage",
     .stream = Message(Body().Int(-70).Uint(2).Uint(1).Uint(1).Uint(1000)),
     .error = "text of 1000 bytes"},
    // Which value may come.
    {.name = "ValueBeforeType",
     .stream = Concat({Golden("value_hi.hex"), EventTypes()}),
     .error = "type id 65, which the stream has not described"},
    {.name = "BuiltInValueId",
     .stream = Message(Body().Int(6).Text("hi")),
     .error = "built-in type id 6"},
    {.name = "ReservedValueId",
     .stream = Message(Body().Int(15).Uint(0)),
     .error = "built-in type id 15"},
    {.name = "DescriptionRecordValueId",
     .stream = Message(Body().Int(16).Uint(0)),
     .error = "type id 16, which the stream has not described"},
    {.name = "UndescribedValueId",
     .stream = Concat({EventTypes(), value(70, Body().Uint(0))}),
     .error = "type id 70, which the stream has not described"},
    {.name = "ValueOfAList",
     .stream = Concat({EventTypes(), value(66, Body().Uint(0))}),
     .error = "type id 66, which is not a record"},
    // Matching the description with Event.
    {.name = "EmptyFieldName",
     .stream = describedAs({{"Code", 2}, {"", 2}}, Body().Uint(0)),
     .error = "field 1 of the record has no name"},
    {.name = "CodeDescribedAsText",
     .stream = describedAs({{"Code", 6}}, Body().Uint(1).Text("x").Uint(0)),
     .error = "field Code described with type id 6"},
    {.name = "TextDescribedAsInt",
     .stream = describedAs({{"Tag", 2}}, Body().Uint(0)),
     .error = "field Tag described with type id 2"},
    {.name = "DelayDescribedAsUint",
     .stream = describedAs({{"Delay", 3}}, Body().Uint(0)),
     .error = "field Delay described with type id 3"},
    {.name = "PointsAsInt",
     .stream = describedAs({{"Points", 2}}, Body().Uint(0)),
     .error = "field Points described with type id 2"},
    {.name = "PointsAsListOfTexts",
     .stream = describedAs({{"Points", 70}}, Body().Uint(0), test::SliceType(70, 6)),
     .error = "field Points described with type id 70"},
    {.name = "PointsAsArray",
     .stream = describedAs({{"Points", 70}}, Body().Uint(0), test::ArrayType(70, 2, 4)),
     .error = "field Points described with type id 70"},
    {.name = "UnmatchedFieldOfUndescribedType",
     .stream = describedAs({{"Code", 2}, {"Volume", 99}}, Body().Uint(1).Int(1).Uint(0)),
     .error = "type id 99, which the stream has not described"},
    {.name = "UnmatchedFieldOfReservedType",
     .stream = describedAs({{"Code", 2}, {"Volume", 12}}, Body().Uint(1).Int(1).Uint(0)),
     .error = "type id 12"},
    {.name = "UnmatchedFieldReachingUndescribedType",
     .stream = describedAs({{"Code", 2}, {"Lists", 70}}, Body().Uint(1).Int(1).Uint(0),
                           test::SliceType(70, 71)),
     .error = "type id 71, which the stream has not described"},
    {.name = "NoFieldMatches",
     .stream = describedAs({{"Volume", 2}}, Body().Uint(0)),
     .error = "no field of the record matches"},
    // The value.
    {.name = "DeltaOf2To63",
     .stream = eventWith(Body().Uint(uint64_t{1} << 63)),
     .error = "delta 9223372036854775808 too large"},
    {.name = "FieldNumberOutOfRange",
     .stream = eventWith(Body().Uint(16).Int(1)),
     .error = "field 15 of a record of 15 fields"},
    {.name = "DeltaPastTheLastField",
     .stream = eventWith(Body().Uint(15).Text("t").Uint(1)),
     .error = "field 15 of a record of 15 fields"},
    {.name = "CodeAboveInt32",
     .stream = eventWith(Body().Uint(1).Int(int64_t{1} << 31)),
     .error = "Code value 2147483648 out of range"},
    {.name = "XBelowInt32",
     .stream = eventWith(Body().Uint(4).Int(-(int64_t{1} << 31) - 1)),
     .error = "X value -2147483649 out of range"},
    {.name = "YAboveInt32",
     .stream = eventWith(Body().Uint(5).Int(int64_t{1} << 31)),
     .error = "Y value 2147483648 out of range"},
    {.name = "TextLongerThanMessage",
     .stream = eventWith(Body().Uint(11).Uint(5).Raw(Hex("61 62"))),
     .error = "text of 5 bytes"},
    {.name = "TextOf1GiB",
     .stream = eventWith(Body().Uint(11).Uint(uint64_t{1} << 30)),
     .error = "text of 1073741824 bytes"},
    {.name = "ListOver2To27Integers",
     .stream = eventWith(Body().Uint(13).Uint((uint64_t{1} << 27) + 1)),
     .error = "list of 134217729 integers is too long"},
    {.name = "List100MillionIntegersInSmallMessage",
     .stream = eventWith(Body().Uint(13).Uint(100000000).Int(1)),
     .error = "list of 100000000 integers"},
    {.name = "CountByteOver8",
     .stream = eventWith(Body().Uint(1).Raw(Hex("F7 01"))),
     .error = "count byte F7"},
    {.name = "IntegerPastMessageEnd",
     .stream = eventWith(Body().Uint(1).Raw(Hex("FE 01"))),
     .error = "runs past the end of the message"},
    {.name = "InterfaceValue",
     .stream = describedAs({{"Code", 2}, {"Any", 8}}, Body().Uint(1).Int(1).Uint(1).Text("x")),
     .error = "interface values are not accepted"},
    {.name = "ArrayLengthMismatch",
     .stream = describedAs({{"Code", 2}, {"Grid", 70}}, Body().Uint(2).Uint(2).Int(1).Int(2),
                           test::ArrayType(70, 2, 3)),
     .error = "array of 2 elements described with 3"},
    {.name = "SkippedListLongerThanMessage",
     .stream = describedAs({{"Code", 2}, {"Many", 70}}, Body().Uint(2).Uint(1000000),
                           test::SliceType(70, 2)),
     .error = "1000000 elements"},
    {.name = "SkippedRecordFieldOutOfRange",
     .stream = describedAs({{"Code", 2}, {"Inner", 70}}, Body().Uint(2).Uint(2).Int(1),
                           test::StructType(70, "Inner", {{"A", 2}})),
     .error = "field 1 of a record of 1 fields"},
    {.name = "NestingTooDeep", .stream = deepNodes(5000), .error = "nested deeper than 1000"},
};
INSTANTIATE_TEST_SUITE_P(Rule, RejectedStream, testing::ValuesIn(rejectedCases),
                         [](const auto& info) { return info.param.name; });

TEST(StreamDecoder, ReadsNestingUpToTheLimit) {
    // 900 levels stay below the limit of 1000, while the table above goes far past it with 5000.
    // Together they show that the limit refuses deep nesting without refusing all of it.
    Result<Event> event = DecodeEvent(deepNodes(900));
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(event->Code, 1);
}

TEST(StreamDecoder, FailsCleanlyOnEveryCutOfAValidStream) {
    Bytes stream = EncodeEvent(fullEvent()).value();
    // Starts with the empty stream and stops one byte short of the whole. Even the last cut must
    // fail: a record may lack its closing 0, but the message length still promises that byte.
    for (size_t size = 0; size < stream.size(); ++size) {
        Result<Event> event = DecodeEvent(std::span(stream).first(size));
        EXPECT_FALSE(event) << "decoded a stream cut at " << size;
    }
}

TEST(StreamDecoder, ReadsNothingAfterTheValueMessage) {
    // The extra bytes announce a message of nine bytes and deliver five. A decoder that looked
    // further after its value would run into an error here, and it would also consume bytes that
    // belong to the next reader.
    Bytes stream = Concat({EncodeEvent({.Code = 2}).value(), Hex("09 FF 82 01 04 00")});
    SpanSource source(stream);
    StreamDecoder decoder(source);
    ASSERT_TRUE(decoder.Decode());
    // Rest gives the part of the stream that has not been read, which must be exactly the bytes
    // that were added.
    EXPECT_EQ(Bytes(source.Rest().begin(), source.Rest().end()), Hex("09 FF 82 01 04 00"));
}

// Hands out one byte per read, and counts how much was asked for at most.
class TrickleSource : public ByteSource {
public:
    explicit TrickleSource(Bytes bytes) : bytes(std::move(bytes)) {}
    Result<size_t> Read(std::span<uint8_t> into) override {
        // Keeps the size that was asked for, not the one byte handed out, because the request
        // shows how much room the decoder set aside.
        largestRead = std::max(largestRead, into.size());
        // Returning 0 is how a source reports the end of the stream, so running out of bytes is
        // not a failure of the source itself.
        if (next == bytes.size() || into.empty()) return 0;
        into[0] = bytes[next++];
        return 1;
    }
    Bytes bytes;
    size_t next = 0;
    size_t largestRead = 0;
};

TEST(StreamDecoder, DoesNotTrustAClaimedLength) {
    // A message that claims 2^30 - 1 bytes and sends ten: the reads ask for modest pieces.
    TrickleSource source(Concat({Hex("FC 3F FF FF FF"), Bytes(10, 0x01)}));
    StreamDecoder decoder(source);
    Result<Event> event = decoder.Decode();
    ASSERT_FALSE(event);
    EXPECT_NE(event.error().text.find("ends inside a message"), std::string::npos);
    // 1 << 16 is 65536 bytes. The length in the message is about a thousand million, so a request
    // of that size would mean that the decoder made room for it before any of the data had
    // arrived.
    EXPECT_LE(source.largestRead, size_t{1} << 16);
}

TEST(StreamDecoder, ReadsAStreamThatArrivesByteByByte) {
    // Every read returns a single byte, so the decoder has to keep reading until a piece is
    // complete, even in the middle of a number that takes several bytes.
    TrickleSource source(EncodeEvent(fullEvent()).value());
    Result<Event> event = StreamDecoder(source).Decode();
    ASSERT_TRUE(event) << event.error().text;
    EXPECT_EQ(*event, fullEvent());
}

TEST(StreamDecoder, StaysFailedAfterAnError) {
    // The 00 is a message of length 0, which is refused, and a complete event follows it. A
    // decoder that carried on would return that event from the second call. After an error it can
    // no longer tell where a message begins, so it has to stay failed.
    Bytes stream = Concat({Hex("00"), EncodeEvent({.Code = 2}).value()});
    SpanSource source(stream);
    StreamDecoder decoder(source);
    Result<Event> first = decoder.Decode();
    ASSERT_FALSE(first);
    Result<Event> second = decoder.Decode();
    ASSERT_FALSE(second);
    // The second call repeats the first error, so a caller that looks at a later result still
    // learns the original cause.
    EXPECT_EQ(second.error().text, first.error().text);
}

// A source whose every read fails with `text`.
class FailingSource : public ByteSource {
public:
    explicit FailingSource(std::string text) : text(std::move(text)) {}
    // Fails before any byte is delivered, so the error the test sees can come from nowhere but the
    // source.
    Result<size_t> Read(std::span<uint8_t>) override { return Failure(text); }
    std::string text;
};

TEST(StreamDecoder, PassesTheSourcesErrorOnWhole) {
    // Far longer than any fixed-size buffer would keep: the text is passed on whole.
    std::string reason = "read: " + std::string(300, 'x') + " end";
    FailingSource source(reason);
    Result<Event> event = StreamDecoder(source).Decode();
    ASSERT_FALSE(event);
    // The reason is 310 characters long and ends in " end", so a text cut anywhere would differ.
    // The decoder adds its own prefix and changes nothing else.
    EXPECT_EQ(event.error().text, "event stream: " + reason);
}

}  // namespace
}  // namespace lumra
