/*
 * Writes Events as a self-describing stream of length-prefixed messages and reads them back.
 * Encode sends two type descriptions ahead of an encoder's first event, then one value message per
 * event. On the way back, readMessage fills a buffer and decodeNext gives type messages to
 * readTypeMessage, which adds to the decoder's types and fields, until a value message reaches
 * readValueMessage; that checks the described record against kEventFields before reading it.
 * Descriptions stay for later events, so one decoder must read a stream from its start and in
 * order. The sinks and sources at the end move the bytes.
 */
#include "event/stream.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

#include "event/net.h"

// Declares `var` from a Result expression, or returns its error from the calling function.
#define LUMRA_ASSIGN_OR_RETURN(var, expr)                                         \
    auto var##_result_ = (expr);                                                  \
    if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
    auto var = *std::move(var##_result_)

namespace lumra {
namespace {

constexpr uint64_t kMaxMessage = uint64_t{1} << 30;  // bodies and texts stay below this
constexpr uint64_t kMaxListElements = kMaxMessage / sizeof(int64_t);
// Deltas from here up do not fit the signed field number that RecordFields keeps.
constexpr uint64_t kMaxDelta = uint64_t{1} << 63;
constexpr size_t kMaxUintBytes = 9;            // count byte and eight value bytes
constexpr size_t kMaxChunk = size_t{1} << 16;  // message bodies arrive in pieces of at most this
constexpr uint64_t kReserveAhead = 4096;       // elements reserved before any of them is read
constexpr int kMaxNesting = 1000;              // skipped values nested deeper than this are refused

// Type ids known without a description.
constexpr int32_t kBool = 1;
constexpr int32_t kInt = 2;
constexpr int32_t kUint = 3;
constexpr int32_t kFloat = 4;
constexpr int32_t kBytes = 5;
constexpr int32_t kString = 6;
constexpr int32_t kComplex = 7;
constexpr int32_t kInterface = 8;
// Ids 9 to 15 have no reader here. A field described with one of them fails, because the stream
// can only describe ids from 64 up.
constexpr int32_t kLastReserved = 15;
constexpr int32_t kFirstDescribed = 64;

// The ids this encoder gives its two types.
constexpr int32_t kEventId = 65;
// Only the writing side uses these two ids. The decoder takes whatever ids the stream describes
// and recognises an Event by its field names.
constexpr int32_t kIntListId = 66;

// Both are negative, so that `match < 0` tells a field without a counterpart from an index into
// kEventFields.
constexpr int16_t kUnmatched = -1;
constexpr int16_t kNameless = -2;

// The Event's fields in wire order; both ends work from this table.
struct EventField {
    std::string_view name;
    // Exactly one of these four is set in each table entry. It decides how the field is described,
    // written, checked and read.
    int32_t Event::*int32 = nullptr;
    int64_t Event::*int64 = nullptr;
    std::string Event::*text = nullptr;
    std::vector<int64_t> Event::*list = nullptr;
};
// An entry's position is the field number Encode writes, so describeEvent and Encode must both
// walk this table in the same order. Encode's size bound also counts one byte per delta, which
// holds while there are fewer than 128 entries.
constexpr EventField kEventFields[] = {
    {.name = "Code", .int32 = &Event::Code},
    {.name = "ImageURI", .text = &Event::ImageURI},
    {.name = "Position", .text = &Event::Position},
    {.name = "X", .int32 = &Event::X},
    {.name = "Y", .int32 = &Event::Y},
    {.name = "Delay", .int64 = &Event::Delay},
    {.name = "FontColor", .text = &Event::FontColor},
    {.name = "Font", .text = &Event::Font},
    {.name = "FontSize", .int64 = &Event::FontSize},
    {.name = "BgColor", .text = &Event::BgColor},
    {.name = "Text", .text = &Event::Text},
    {.name = "Multiply", .int64 = &Event::Multiply},
    {.name = "Points", .list = &Event::Points},
    {.name = "DimSpeed", .int64 = &Event::DimSpeed},
    {.name = "Tag", .text = &Event::Tag},
};
constexpr size_t kEventFieldCount = std::size(kEventFields);

int32_t wireTypeOf(const EventField& field) {
    // Both integer widths go out as kInt: the stream does not carry the width, so readValueMessage
    // checks the range again for the 32-bit fields.
    if (field.text) return kString;
    if (field.list) return kIntListId;
    return kInt;
}

int16_t matchEventField(std::string_view name) {
    if (name.empty()) return kNameless;
    // The comparison is exact, case included. Names are matched once per description rather than
    // once per value, so a linear search is enough.
    for (size_t i = 0; i < kEventFieldCount; ++i)
        if (kEventFields[i].name == name) return static_cast<int16_t>(i);
    return kUnmatched;
}

// Writing ------------------------------------------------------------------------------------

uint64_t zigzag(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    // Puts the sign in the lowest bit so that small numbers of either sign stay short: 3 becomes
    // 6, and -65 becomes 129, which is ~(-65) = 64 doubled plus 1. Working on unsigned bits keeps
    // the shift defined for the whole range.
    return value < 0 ? (~bits << 1) | 1 : bits << 1;
}

// Writes `value` at `out`, which has room for kMaxUintBytes; returns the end.
uint8_t* putUint(uint8_t* out, uint64_t value) {
    // Values up to 127 are a single byte. Larger ones are a count byte, 256 minus the number of
    // value bytes, followed by those bytes, highest first: 256 has 9 bits, so it needs 2 bytes and
    // becomes FE 01 00.
    if (value < 0x80) {
        *out++ = static_cast<uint8_t>(value);
        return out;
    }
    int bytes = (std::bit_width(value) + 7) / 8;
    *out++ = static_cast<uint8_t>(256 - bytes);
    for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

uint8_t* putInt(uint8_t* out, int64_t value) {
    return putUint(out, zigzag(value));
}

uint8_t* putBytes(uint8_t* out, std::string_view bytes) {
    // Nothing here checks the room; Encode's bound has counted the length and the text beforehand.
    out = putUint(out, bytes.size());
    return std::copy(bytes.begin(), bytes.end(), out);
}

// A growing message for the type descriptions, which are built once.
struct MessageBuilder {
    // The message without its length, which is known only once everything has been appended.
    std::vector<uint8_t> body;

    MessageBuilder& Uint(uint64_t value) {
        uint8_t bytes[kMaxUintBytes];
        // The order in which the arguments are evaluated does not matter: `bytes` is only the
        // array's address, and insert reads the array after putUint has filled it.
        body.insert(body.end(), bytes, putUint(bytes, value));
        return *this;
    }
    MessageBuilder& Int(int64_t value) { return Uint(zigzag(value)); }
    MessageBuilder& Text(std::string_view text) {
        Uint(text.size());
        body.insert(body.end(), text.begin(), text.end());
        return *this;
    }
    // The length, then the body.
    std::vector<uint8_t> Framed() const {
        std::vector<uint8_t> message;
        uint8_t bytes[kMaxUintBytes];
        message.insert(message.end(), bytes, putUint(bytes, body.size()));
        message.insert(message.end(), body.begin(), body.end());
        return message;
    }
};

// wireType{StructT: structType{CommonType{"Event", 65}, Field: the Event's fields}}.
std::vector<uint8_t> describeEvent() {
    MessageBuilder m;
    // Field numbers start at -1, so the delta 3 selects alternative 2, StructT, in
    // readTypeMessage's table, and the 1 after it selects part 0. The negative id is what marks a
    // type message.
    m.Int(-kEventId).Uint(3).Uint(1);                       // StructT, then its CommonType
    m.Uint(1).Text("Event").Uint(1).Int(kEventId).Uint(0);  // Name, Id, end of CommonType
    m.Uint(1).Uint(kEventFieldCount);                       // Field: a list of fieldType
    // Every entry is a record of its own, so its deltas start afresh. Code becomes 01 04 43 6F 64
    // 65 01 04 00: the name with its length, then kInt, whose 2 is written as 4, then the end.
    for (const EventField& field : kEventFields)
        m.Uint(1).Text(field.name).Uint(1).Int(wireTypeOf(field)).Uint(0);
    m.Uint(0).Uint(0);  // end of structType, end of wireType
    return m.Framed();
}

// wireType{SliceT: sliceType{CommonType{"[]int", 66}, Elem: int}}.
std::vector<uint8_t> describeIntList() {
    MessageBuilder m;
    // The delta 2 selects alternative 1, SliceT. The whole body is FF 83 02 01 01 05, the five
    // characters of the name, then 01 FF 84 00 01 04 00 00: 19 bytes, so Framed puts 13 hex in
    // front.
    m.Int(-kIntListId).Uint(2).Uint(1);  // SliceT, then its CommonType
    m.Uint(1).Text("[]int").Uint(1).Int(kIntListId).Uint(0);
    m.Uint(1).Int(kInt);  // Elem
    m.Uint(0).Uint(0);
    return m.Framed();
}

const std::vector<uint8_t>& eventTypeMessage() {
    // Built on the first call and shared by all encoders; the language makes that first call safe
    // between threads, and the reference stays valid until the program exits.
    static const std::vector<uint8_t> message = describeEvent();
    return message;
}

const std::vector<uint8_t>& intListTypeMessage() {
    static const std::vector<uint8_t> message = describeIntList();
    return message;
}

}  // namespace

// Reading ------------------------------------------------------------------------------------

// Why a read failed. Trivially copyable, so that the many small results of the decoder cost
// nothing to pass around; it becomes an Error only when Decode returns.
struct detail::StreamFault {
    // Longer texts are cut to 119 characters and a NUL by vsnprintf, so a source's long error may
    // arrive shortened.
    char text[120];
};

namespace {

using Fault = detail::StreamFault;

// The separate declaration carries the attribute that lets the compiler check the arguments
// against the format.
std::unexpected<Fault> fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::unexpected<Fault> fault(const char* format, ...) {
    Fault fault;
    va_list args;
    va_start(args, format);
    vsnprintf(fault.text, sizeof fault.text, format, args);
    va_end(args);
    return std::unexpected(fault);
}

}  // namespace

// Reads the primitives of one message body; every read checks what is left first.
class detail::StreamReader {
public:
    template <class T = void>
    using Parsed = std::expected<T, Fault>;

    // Only points into the bytes; the message buffer must stay unchanged while the reader or any
    // text taken from it is in use.
    explicit StreamReader(std::span<const uint8_t> bytes)
        : next(bytes.data()), end(bytes.data() + bytes.size()) {}

    size_t Left() const { return static_cast<size_t>(end - next); }

    Parsed<uint64_t> Uint() {
        if (next == end) return fault("integer runs past the end of the message");
        uint8_t first = *next++;
        if (first < 0x80) return first;
        // The inverse of putUint: FE gives 256 - 254 = 2 bytes to follow. A first byte from 80 to
        // F7 would announce more than 8, which no 64-bit value needs. Longer forms than necessary
        // are accepted, so FF 05 reads as 5.
        size_t bytes = 256 - first;
        if (bytes > 8) return fault("count byte %02X announces %zu bytes", first, bytes);
        if (bytes > Left())
            return fault("integer of %zu bytes runs past the end of the message", bytes);
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = value << 8 | *next++;
        return value;
    }

    Parsed<int64_t> Int() {
        LUMRA_ASSIGN_OR_RETURN(bits, Uint());
        // The inverse of zigzag: 129 has half 64 and its low bit set, so the result is ~64 = -65.
        uint64_t half = bits >> 1;
        return static_cast<int64_t>((bits & 1) ? ~half : half);
    }

    Parsed<int32_t> TypeId() {
        LUMRA_ASSIGN_OR_RETURN(id, Int());
        // Checked before the cast, which would otherwise fold a large id onto another type's id.
        if (id < INT32_MIN || id > INT32_MAX)
            return fault("type id %lld out of range", static_cast<long long>(id));
        return static_cast<int32_t>(id);
    }

    // A length and that many bytes.
    Parsed<std::string_view> Bytes() {
        LUMRA_ASSIGN_OR_RETURN(length, Uint());
        if (length >= kMaxMessage || length > Left())
            return fault("text of %llu bytes, but the message has %zu left",
                         static_cast<unsigned long long>(length), Left());
        // A view into the message, not a copy. It must be used or copied before the next message
        // is read.
        std::string_view bytes(reinterpret_cast<const char*>(next), length);
        next += length;
        return bytes;
    }

    // The element count of a list, array or map. Every element but a record at the very end of
    // the message takes at least one byte, so a count beyond what the message holds is refused
    // before anything is allocated or looped over for it.
    Parsed<uint64_t> Count() {
        LUMRA_ASSIGN_OR_RETURN(count, Uint());
        if (count > Left())
            return fault("%llu elements, but the message has %zu bytes left",
                         static_cast<unsigned long long>(count), Left());
        return count;
    }

private:
    const uint8_t* next;
    const uint8_t* end;
};

namespace {

using Reader = detail::StreamReader;
template <class T = void>
using Parsed = std::expected<T, Fault>;

// Walks the field numbers of a record of `count` fields: each is the previous one plus a delta.
class RecordFields {
public:
    // The reader is shared with the caller, who must read or skip a field's whole value before
    // asking for the next number; otherwise value bytes would be taken for a delta.
    RecordFields(Reader& reader, size_t count) : reader(reader), count(count) {}

    // The next field number, or -1 at the record's end: a 0 delta or the end of the message.
    Parsed<int64_t> Next() {
        if (reader.Left() == 0) return -1;
        LUMRA_ASSIGN_OR_RETURN(delta, reader.Uint());
        if (delta == 0) return -1;
        if (delta >= kMaxDelta)
            return fault("field delta %llu too large", static_cast<unsigned long long>(delta));
        // How many field numbers are still free after `last`. With 15 fields and last = 3, room is
        // 15 - 4 = 11, and a delta of 11 just reaches field 14. As a delta is at least 1 here,
        // numbers strictly rise and no field can come twice.
        uint64_t room = count - static_cast<uint64_t>(last + 1);
        if (delta > room)
            return fault("field %llu of a record of %zu fields",
                         static_cast<unsigned long long>(last + delta), count);
        last += static_cast<int64_t>(delta);
        return last;
    }

private:
    Reader& reader;
    size_t count;
    int64_t last = -1;
};

// CommonType{Name, Id}: neither is used.
Parsed<> readCommonType(Reader& r) {
    // Both parts still have to be read, since what follows them can only be found by moving past
    // them.
    RecordFields parts(r, 2);
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(part, parts.Next());
        if (part < 0) return {};
        if (part == 0) {
            LUMRA_TRY(r.Bytes());
        } else {
            LUMRA_TRY(r.TypeId());
        }
    }
}

}  // namespace

const StreamDecoder::Type* StreamDecoder::findType(int32_t id) const {
    // The index stays empty until there are 16 types; up to then a plain search through the few
    // entries does.
    if (!typeIndex.empty()) {
        auto found = typeIndex.find(id);
        return found == typeIndex.end() ? nullptr : &types[found->second];
    }
    for (const Type& type : types)
        if (type.id == id) return &type;
    return nullptr;
}

std::span<const StreamDecoder::Field> StreamDecoder::fieldsOf(const Type& record) const {
    // All records share the one `fields` vector, each owning a contiguous run of it. The span is
    // good only until another description is added, which may move the vector.
    return std::span(fields).subspan(record.firstField, record.fieldCount);
}

StreamDecoder::Parsed<> StreamDecoder::readTypeMessage(int64_t negatedId, Reader& r) {
    // The order of the two tests matters: -negatedId is formed only once the first test has ruled
    // out values whose negation could overflow.
    if (negatedId < -int64_t{INT32_MAX} || -negatedId < kFirstDescribed)
        // Negated in unsigned arithmetic: the most negative value has no positive counterpart.
        return fault("type message for id %llu, below %d or out of range",
                     0 - static_cast<unsigned long long>(negatedId), kFirstDescribed);
    Type type{.id = static_cast<int32_t>(-negatedId)};
    // A second description would leave values and earlier references open to two meanings.
    if (findType(type.id)) return fault("type id %d described twice", type.id);

    // wireType: one of ArrayT, SliceT, StructT, MapT and three opaque alternatives, each a
    // record whose field 0 is a CommonType.
    static constexpr Kind kKinds[] = {Kind::Array,  Kind::Slice,  Kind::Struct, Kind::Map,
                                      Kind::Opaque, Kind::Opaque, Kind::Opaque};
    // The number of parts per alternative, in the order of kKinds. RecordFields refuses higher
    // part numbers, so an opaque type can only have its CommonType and the branches below never
    // see a part they do not know.
    static constexpr size_t kFieldCounts[] = {3, 2, 2, 3, 1, 1, 1};
    bool described = false;
    RecordFields alternatives(r, std::size(kKinds));
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(alternative, alternatives.Next());
        if (alternative < 0) break;
        if (described) return fault("type %d described with two alternatives", type.id);
        described = true;
        type.kind = kKinds[alternative];
        RecordFields parts(r, kFieldCounts[alternative]);
        while (true) {
            LUMRA_ASSIGN_OR_RETURN(part, parts.Next());
            if (part < 0) break;
            if (part == 0) {
                LUMRA_TRY(readCommonType(r));
            } else if (type.kind == Kind::Array && part == 2) {
                LUMRA_ASSIGN_OR_RETURN(len, r.Int());
                type.len = len;
            } else if (type.kind == Kind::Map && part == 1) {
                LUMRA_ASSIGN_OR_RETURN(key, r.TypeId());
                type.key = key;
            } else if (type.kind != Kind::Struct) {
                LUMRA_ASSIGN_OR_RETURN(elem, r.TypeId());  // Array, Slice or Map: Elem
                type.elem = elem;
            } else {
                // Field: a list of fieldType{Name, Id} records.
                LUMRA_ASSIGN_OR_RETURN(count, r.Count());
                // A position rather than a pointer, because `fields` may move as it grows. The
                // records of one list are pushed without any other type in between, which keeps
                // the run contiguous.
                type.firstField = static_cast<uint32_t>(fields.size());
                // Count has limited this to the bytes left in a message below 2^30, so it fits 32
                // bits.
                type.fieldCount = static_cast<uint32_t>(count);
                // Reserve only a little up front: the count is a claim, the records are not read
                // yet.
                fields.reserve(fields.size() + std::min<uint64_t>(count, kReserveAhead));
                for (uint64_t i = 0; i < count; ++i) {
                    // A fieldType record that leaves out its name keeps kNameless, the same result
                    // as an empty name, and checkRecord refuses both.
                    Field field{.id = 0, .match = kNameless};
                    RecordFields fieldParts(r, 2);
                    while (true) {
                        LUMRA_ASSIGN_OR_RETURN(fieldPart, fieldParts.Next());
                        if (fieldPart < 0) break;
                        if (fieldPart == 0) {
                            LUMRA_ASSIGN_OR_RETURN(name, r.Bytes());
                            // Only the match is kept: the name is a view into the message buffer,
                            // which the next message overwrites.
                            field.match = matchEventField(name);
                        } else {
                            LUMRA_ASSIGN_OR_RETURN(id, r.TypeId());
                            field.id = id;
                        }
                    }
                    fields.push_back(field);
                }
            }
        }
    }
    if (!described) return fault("type %d described without any alternative", type.id);
    // Stricter than readValueMessage, which ignores bytes after its record.
    if (r.Left() != 0)
        return fault("%zu bytes after the description of type %d", r.Left(), type.id);

    // A long list of types gets an index, so that a stream of many descriptions stays linear.
    constexpr size_t kIndexFrom = 16;
    if (types.empty()) types.reserve(4);  // room for the usual two without moving
    types.push_back(type);
    // The 16th type enters all of them into the index at once and later ones are added singly.
    // Adding fewer would break findType, which trusts the index alone as soon as it is not empty.
    if (types.size() == kIndexFrom)
        for (uint32_t i = 0; i < types.size(); ++i) typeIndex.emplace(types[i].id, i);
    else if (types.size() > kIndexFrom)
        typeIndex.emplace(type.id, static_cast<uint32_t>(types.size() - 1));
    return {};
}

// The fields without a counterpart in Event must be skippable: every type they reach is built
// in or described in this stream. One walk covers them all, each type visited once.
StreamDecoder::Parsed<> StreamDecoder::checkSkippable(std::vector<int32_t> pending) const {
    // Types may refer to themselves or to each other, so without this set the walk might never
    // end.
    std::set<int32_t> seen;
    while (!pending.empty()) {
        int32_t id = pending.back();
        pending.pop_back();
        // An interface field passes here although skip refuses its values: a record may describe
        // one as long as no value for it comes.
        if (id >= kBool && id <= kInterface) continue;
        const Type* type = findType(id);
        if (!type) return fault("a field has type id %d, which the stream has not described", id);
        if (!seen.insert(id).second) continue;
        switch (type->kind) {
            case Kind::Array:
            case Kind::Slice:
                pending.push_back(type->elem);
                break;
            case Kind::Map:
                pending.push_back(type->key);
                pending.push_back(type->elem);
                break;
            case Kind::Struct:
                for (const Field& field : fieldsOf(*type)) pending.push_back(field.id);
                break;
            case Kind::Opaque:
                break;
        }
    }
    return {};
}

// Matches a record description against Event, before any of its values is read.
StreamDecoder::Parsed<> StreamDecoder::checkRecord(const Type& record) const {
    bool matched = false;
    std::vector<int32_t> unmatched;  // described types of the fields to skip
    std::span<const Field> described = fieldsOf(record);
    for (size_t i = 0; i < described.size(); ++i) {
        const Field& field = described[i];
        if (field.match == kNameless) return fault("field %zu of the record has no name", i);
        if (field.match == kUnmatched) {
            // Built-in types need no lookup, so only the others are collected for checkSkippable.
            if (field.id < kBool || field.id > kInterface) unmatched.push_back(field.id);
            continue;
        }
        matched = true;
        const EventField& target = kEventFields[field.match];
        bool fits = false;
        if (target.text) {
            fits = field.id == kString;
        } else if (target.list) {
            const Type* list = findType(field.id);
            // The list's id is free, but it must be a slice of plain integers. It also has to be
            // described by now, which is why Encode sends the list's description before any value.
            fits = list && list->kind == Kind::Slice && list->elem == kInt;
        } else {
            fits = field.id == kInt;
        }
        if (!fits)
            return fault("field %.*s described with type id %d", int(target.name.size()),
                         target.name.data(), field.id);
    }
    // A record without any fields passes and gives an unchanged Event; one with fields must share
    // at least one name with it.
    if (!described.empty() && !matched)
        return fault("no field of the record matches a field of Event");
    if (!unmatched.empty()) LUMRA_TRY(checkSkippable(std::move(unmatched)));
    return {};
}

StreamDecoder::Parsed<> StreamDecoder::skip(Reader& r, int32_t id, int depth) const {
    // Each level is a recursive call, so this limit bounds the stack used by a type that contains
    // itself. The outermost value is at depth 0.
    if (depth > kMaxNesting) return fault("values nested deeper than %d levels", kMaxNesting);
    switch (id) {
        case kBool:
        case kInt:
        case kUint:
        case kFloat:
            // All four are one unsigned integer on the wire, and its meaning does not matter when
            // it is only passed over. A complex value below is two of them.
            LUMRA_TRY(r.Uint());
            return {};
        case kComplex:
            LUMRA_TRY(r.Uint());
            LUMRA_TRY(r.Uint());
            return {};
        case kBytes:
        case kString:
            LUMRA_TRY(r.Bytes());
            return {};
        case kInterface:
            return fault("interface values are not accepted");
    }
    const Type* type = findType(id);
    if (!type) return fault("a value has type id %d, which the stream has not described", id);
    switch (type->kind) {
        case Kind::Slice: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type->elem, depth + 1));
            return {};
        }
        case Kind::Array: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            // The array repeats its length in the value, and it must agree with the description.
            // Testing the sign first keeps a negative length from turning into a huge unsigned
            // one.
            if (type->len < 0 || count != static_cast<uint64_t>(type->len))
                return fault("array of %llu elements described with %lld",
                             static_cast<unsigned long long>(count),
                             static_cast<long long>(type->len));
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type->elem, depth + 1));
            return {};
        }
        case Kind::Map: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            for (uint64_t i = 0; i < count; ++i) {
                LUMRA_TRY(skip(r, type->key, depth + 1));
                LUMRA_TRY(skip(r, type->elem, depth + 1));
            }
            return {};
        }
        case Kind::Struct: {
            std::span<const Field> described = fieldsOf(*type);
            RecordFields numbers(r, described.size());
            while (true) {
                // Next only gives numbers below described.size(), so the index below is in range.
                LUMRA_ASSIGN_OR_RETURN(number, numbers.Next());
                if (number < 0) return {};
                LUMRA_TRY(skip(r, described[number].id, depth + 1));
            }
        }
        case Kind::Opaque:
            LUMRA_TRY(r.Bytes());
            return {};
    }
    return {};
}

StreamDecoder::Parsed<Event> StreamDecoder::readValueMessage(int64_t id, Reader& r) {
    // Events are always records, so a bare built-in value gets its own error. The id is not
    // negative here, as decodeNext has sent those to readTypeMessage.
    if (id >= kBool && id <= kLastReserved)
        return fault("value of the built-in type id %lld", static_cast<long long>(id));
    // The range is tested before the cast, so that a large id cannot wrap round to a described
    // one.
    const Type* record = id <= INT32_MAX ? findType(static_cast<int32_t>(id)) : nullptr;
    if (!record)
        return fault("value of type id %lld, which the stream has not described",
                     static_cast<long long>(id));
    if (record->kind != Kind::Struct)
        return fault("value of type id %lld, which is not a record", static_cast<long long>(id));
    // Runs for every value, not just the first, because the stream may use a different record type
    // each time. The loop below relies on it: each matched field has a type that fits its target.
    LUMRA_TRY(checkRecord(*record));

    // Fields that do not come in the message keep the values of a fresh Event, which is how the
    // zero values left out by Encode come back.
    Event event;
    std::span<const Field> described = fieldsOf(*record);
    RecordFields numbers(r, described.size());
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(number, numbers.Next());
        if (number < 0) break;  // bytes after the record's end are ignored
        const Field& field = described[number];
        // Only kUnmatched can occur here, since checkRecord has refused nameless fields.
        if (field.match < 0) {
            LUMRA_TRY(skip(r, field.id, 0));
            continue;
        }
        const EventField& target = kEventFields[field.match];
        if (target.text) {
            LUMRA_ASSIGN_OR_RETURN(text, r.Bytes());
            (event.*target.text).assign(text);
        } else if (target.list) {
            LUMRA_ASSIGN_OR_RETURN(count, r.Uint());
            // An element may take one byte in the message but takes eight in memory. The limit of
            // 2^27 elements keeps the list to 1 GiB, where the message's own size would allow
            // nearly eight times that.
            if (count > kMaxListElements)
                return fault("list of %llu integers is too long",
                             static_cast<unsigned long long>(count));
            if (count > r.Left())
                return fault("list of %llu integers, but the message has %zu bytes left",
                             static_cast<unsigned long long>(count), r.Left());
            std::vector<int64_t>& list = event.*target.list;
            // Two fields of a description may carry the same name; the later value then replaces
            // the earlier one, as assign does for texts.
            list.clear();
            list.reserve(std::min<uint64_t>(count, kReserveAhead));  // a claim, not yet read
            for (uint64_t i = 0; i < count; ++i) {
                LUMRA_ASSIGN_OR_RETURN(value, r.Int());
                list.push_back(value);
            }
        } else {
            LUMRA_ASSIGN_OR_RETURN(value, r.Int());
            if (target.int32) {
                if (value < INT32_MIN || value > INT32_MAX)
                    return fault("%.*s value %lld out of range", int(target.name.size()),
                                 target.name.data(), static_cast<long long>(value));
                event.*target.int32 = static_cast<int32_t>(value);
            } else {
                event.*target.int64 = value;
            }
        }
    }
    return event;
}

// Reads a whole message: the length byte by byte, then exactly that many bytes. A long message
// arrives in pieces, so that its buffer only grows with bytes that actually came.
StreamDecoder::Parsed<> StreamDecoder::readMessage() {
    auto read = [this](uint8_t* into, size_t size) -> Parsed<size_t> {
        // Turns the source's Error into a Fault, so that everything below Decode fails in the same
        // form.
        Result<size_t> got = source.Read(std::span(into, size));
        if (!got) return fault("%s", got.error().text.c_str());
        return *got;
    };
    auto readFully = [&](uint8_t* into, size_t size) -> Parsed<> {
        // A source may return fewer bytes than asked for, so this goes on until all have come.
        while (size > 0) {
            LUMRA_ASSIGN_OR_RETURN(got, read(into, size));
            if (got == 0) return fault("the stream ends inside a message");
            into += got;
            size -= got;
        }
        return {};
    };

    uint8_t first = 0;
    // Just one byte, since the length may be no longer than that and reading further would take
    // bytes of the message itself. An end here falls between messages and gets a different error
    // from an end inside one.
    LUMRA_ASSIGN_OR_RETURN(got, read(&first, 1));
    if (got == 0) return fault("the stream ends before an event");
    uint64_t length = first;
    if (first >= 0x80) {
        size_t bytes = 256 - first;
        if (bytes > 8) return fault("count byte %02X announces %zu bytes", first, bytes);
        uint8_t value[8];
        LUMRA_TRY(readFully(value, bytes));
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | value[i];
    }
    // Even the shortest message holds a type id, so a length of 0 is refused.
    if (length == 0 || length >= kMaxMessage)
        return fault("message length %llu out of range", static_cast<unsigned long long>(length));

    if (length <= small.size()) {
        LUMRA_TRY(readFully(small.data(), length));
        // `message` is a view of `small` or `large` and holds until the next call overwrites them.
        message = std::span(small).first(length);
        return {};
    }
    size_t used = 0;
    while (used < length) {
        // Each request is 64 KiB or as much as has already come, whichever is larger, so the
        // buffer at most doubles on the strength of received bytes. If every read is full, 200000
        // bytes are asked for as 65536, 65536 and 68928.
        size_t piece = std::min<size_t>(length - used, std::max(kMaxChunk, used));
        if (large.size() < used + piece) large.resize(used + piece);
        LUMRA_ASSIGN_OR_RETURN(got, read(large.data() + used, piece));
        if (got == 0) return fault("the stream ends inside a message");
        used += got;
    }
    // Taken only after the loop, because each resize may move the buffer. It may also be larger
    // than this message, left so by an earlier one, hence the cut to `length`.
    message = std::span(large).first(length);
    return {};
}

StreamDecoder::Parsed<Event> StreamDecoder::decodeNext() {
    while (true) {
        // Reads on past any number of type messages; only a value message or a failure ends the
        // loop.
        LUMRA_TRY(readMessage());
        Reader r(message);
        LUMRA_ASSIGN_OR_RETURN(id, r.Int());
        if (id >= 0) return readValueMessage(id, r);
        LUMRA_TRY(readTypeMessage(id, r));
    }
}

Result<Event> StreamDecoder::Decode() {
    // After a failure the position in the stream is unknown, and a description may be half stored,
    // so later calls repeat the first error without reading.
    if (failed) return std::unexpected(*failed);
    Parsed<Event> event = decodeNext();
    if (event) return std::move(*event);
    failed = Error{std::string("event stream: ") + event.error().text};
    return std::unexpected(*failed);
}

Result<void> StreamEncoder::Encode(const Event& event) {
    // An upper bound of the value message: the length and the type id, a delta and a value per
    // field, the end byte.
    size_t bound = 2 * kMaxUintBytes + 1;
    for (const EventField& field : kEventFields) {
        // One byte for the delta, which is at most 15, and nine for an integer, a text's length or
        // a list's count. The contents of texts and lists are added below.
        bound += 1 + kMaxUintBytes;
        if (field.text) bound += (event.*field.text).size();
        if (field.list) bound += (event.*field.list).size() * kMaxUintBytes;
    }
    message.resize(bound);
    // The length comes first but is known last. Leaving nine bytes free lets it be put directly in
    // front of the finished body without moving that.
    uint8_t* start = message.data() + kMaxUintBytes;  // room for the length in front
    uint8_t* out = putInt(start, kEventId);
    int last = -1;
    for (int number = 0; number < static_cast<int>(kEventFieldCount); ++number) {
        const EventField& field = kEventFields[number];
        uint8_t* mark = out;
        // The delta counts from the last field written, not the last one looked at. With only Code
        // = 1 and X = 5 the body is FF 82 01 02 03 0A 00: the type id, delta 1 to field 0, delta 3
        // to field 3, and the end. Its 7 bytes make the length 07.
        out = putUint(out, static_cast<uint64_t>(number - last));
        if (field.int32 && event.*field.int32 != 0) {
            out = putInt(out, event.*field.int32);
        } else if (field.int64 && event.*field.int64 != 0) {
            out = putInt(out, event.*field.int64);
        } else if (field.text && !(event.*field.text).empty()) {
            out = putBytes(out, event.*field.text);
        } else if (field.list && !(event.*field.list).empty()) {
            const std::vector<int64_t>& list = event.*field.list;
            out = putUint(out, list.size());
            for (int64_t value : list) out = putInt(out, value);
        } else {
            // Takes back the delta already written. As `last` stays as it was, the next field's
            // delta covers the gap.
            out = mark;  // zero values are left out
            continue;
        }
        last = number;
    }
    *out++ = 0;

    size_t size = static_cast<size_t>(out - start);
    // Tested before anything is written, so an event that is too large leaves the stream and the
    // two flags as they were.
    if (size >= kMaxMessage)
        return Failure("event stream: an event of " + std::to_string(size) +
                       " bytes does not fit in a message");
    uint8_t length[kMaxUintBytes];
    size_t lengthSize = static_cast<size_t>(putUint(length, size) - length);
    std::copy_n(length, lengthSize, start - lengthSize);

    if (!eventDescribed) {
        LUMRA_TRY(sink.Write(eventTypeMessage()));
        // Set only after a successful write, and separately from the list's flag, because a
        // decoder refuses a type described twice.
        eventDescribed = true;
    }
    // Sent even when Points is empty: the Event's description refers to this type, and checkRecord
    // needs it before it accepts any value.
    if (!listDescribed) {
        LUMRA_TRY(sink.Write(intListTypeMessage()));
        listDescribed = true;
    }
    return sink.Write(std::span<const uint8_t>(start - lengthSize, out));
}

// Sinks and sources -------------------------------------------------------------------------

ByteSink::~ByteSink() = default;
ByteSource::~ByteSource() = default;

Result<void> FdSink::Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // The descriptor is a file or a pipe. The flag stays cleared, so later writes go
            // straight to write.
            if (socket && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
            return Failure("write: " + SystemReason(errno));
        }
        // The kernel may take only part of the bytes; the loop goes on with the rest.
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

Result<size_t> FdSource::Read(std::span<uint8_t> into) {
    while (true) {
        ssize_t got = ::read(fd, into.data(), into.size());
        // 0 means the end of the stream, and readMessage relies on that. It never asks for 0
        // bytes, which would give the same answer.
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return Failure("read: " + SystemReason(errno));
    }
}

Result<size_t> SpanSource::Read(std::span<uint8_t> into) {
    // Gives 0 once everything has been handed out, the same sign of the end as FdSource.
    size_t size = std::min(into.size(), rest.size());
    std::copy_n(rest.begin(), size, into.begin());
    rest = rest.subspan(size);
    return size;
}

Result<void> MemorySink::Write(std::span<const uint8_t> bytes) {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return {};
}

std::vector<uint8_t> EncodeEvent(const Event& event) {
    MemorySink sink;
    // A MemorySink accepts every write, so the empty result stands for an event too large for one
    // message. The encoder is new each time, so the result always includes both descriptions.
    if (!StreamEncoder(sink).Encode(event)) return {};
    return std::move(sink.Bytes);
}

Result<Event> DecodeEvent(std::span<const uint8_t> stream) {
    // Returns the first event and ignores what follows it. The bytes are only viewed, but the
    // Event owns its texts and list and may outlive them.
    SpanSource source(stream);
    return StreamDecoder(source).Decode();
}

}  // namespace lumra
