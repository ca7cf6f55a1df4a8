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
constexpr uint64_t kMaxDelta = uint64_t{1} << 63;
constexpr size_t kMaxUintBytes = 9;            // count byte and eight value bytes
constexpr size_t kMaxChunk = size_t{1} << 16;  // message bodies arrive in pieces of at most this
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
constexpr int32_t kLastReserved = 15;
constexpr int32_t kFirstDescribed = 64;

// The ids this encoder gives its two types.
constexpr int32_t kEventId = 65;
constexpr int32_t kIntListId = 66;

constexpr int16_t kUnmatched = -1;
constexpr int16_t kNameless = -2;

// The Event's fields in wire order; both ends work from this table.
struct EventField {
    std::string_view name;
    int32_t Event::*int32 = nullptr;
    int64_t Event::*int64 = nullptr;
    std::string Event::*text = nullptr;
    std::vector<int64_t> Event::*list = nullptr;
};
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
    if (field.text) return kString;
    if (field.list) return kIntListId;
    return kInt;
}

int16_t matchEventField(std::string_view name) {
    if (name.empty()) return kNameless;
    for (size_t i = 0; i < kEventFieldCount; ++i)
        if (kEventFields[i].name == name) return static_cast<int16_t>(i);
    return kUnmatched;
}

std::unexpected<Error> streamError(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::unexpected<Error> streamError(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return Failure(std::string("event stream: ") + text);
}

// Writing ------------------------------------------------------------------------------------

uint64_t zigzag(int64_t value) {
    uint64_t bits = static_cast<uint64_t>(value);
    return value < 0 ? (~bits << 1) | 1 : bits << 1;
}

// Writes `value` at `out`, which has room for kMaxUintBytes; returns the end.
uint8_t* putUint(uint8_t* out, uint64_t value) {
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
    out = putUint(out, bytes.size());
    return std::copy(bytes.begin(), bytes.end(), out);
}

// A growing message for the type descriptions, which are built once.
struct MessageBuilder {
    std::vector<uint8_t> body;

    MessageBuilder& Uint(uint64_t value) {
        uint8_t bytes[kMaxUintBytes];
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
    m.Int(-kEventId).Uint(3).Uint(1);                       // StructT, then its CommonType
    m.Uint(1).Text("Event").Uint(1).Int(kEventId).Uint(0);  // Name, Id, end of CommonType
    m.Uint(1).Uint(kEventFieldCount);                       // Field: a list of fieldType
    for (const EventField& field : kEventFields)
        m.Uint(1).Text(field.name).Uint(1).Int(wireTypeOf(field)).Uint(0);
    m.Uint(0).Uint(0);  // end of structType, end of wireType
    return m.Framed();
}

// wireType{SliceT: sliceType{CommonType{"[]int", 66}, Elem: int}}.
std::vector<uint8_t> describeIntList() {
    MessageBuilder m;
    m.Int(-kIntListId).Uint(2).Uint(1);  // SliceT, then its CommonType
    m.Uint(1).Text("[]int").Uint(1).Int(kIntListId).Uint(0);
    m.Uint(1).Int(kInt);  // Elem
    m.Uint(0).Uint(0);
    return m.Framed();
}

const std::vector<uint8_t>& eventTypeMessage() {
    static const std::vector<uint8_t> message = describeEvent();
    return message;
}

const std::vector<uint8_t>& intListTypeMessage() {
    static const std::vector<uint8_t> message = describeIntList();
    return message;
}

}  // namespace

// Reading ------------------------------------------------------------------------------------

// Reads the primitives of one message body; every read checks what is left first.
class detail::StreamReader {
public:
    explicit StreamReader(std::span<const uint8_t> bytes)
        : next(bytes.data()), end(bytes.data() + bytes.size()) {}

    size_t Left() const { return static_cast<size_t>(end - next); }

    Result<uint64_t> Uint() {
        if (next == end) return streamError("integer runs past the end of the message");
        uint8_t first = *next++;
        if (first < 0x80) return first;
        size_t bytes = 256 - first;
        if (bytes > 8) return streamError("count byte %02X announces %zu bytes", first, bytes);
        if (bytes > Left())
            return streamError("integer of %zu bytes runs past the end of the message", bytes);
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value = value << 8 | *next++;
        return value;
    }

    Result<int64_t> Int() {
        Result<uint64_t> bits = Uint();
        if (!bits) return std::unexpected(std::move(bits).error());
        uint64_t half = *bits >> 1;
        return static_cast<int64_t>((*bits & 1) ? ~half : half);
    }

    Result<int32_t> TypeId() {
        Result<int64_t> id = Int();
        if (!id) return std::unexpected(std::move(id).error());
        if (*id < INT32_MIN || *id > INT32_MAX)
            return streamError("type id %lld out of range", static_cast<long long>(*id));
        return static_cast<int32_t>(*id);
    }

    // A length and that many bytes.
    Result<std::string_view> Bytes() {
        Result<uint64_t> length = Uint();
        if (!length) return std::unexpected(std::move(length).error());
        if (*length >= kMaxMessage || *length > Left())
            return streamError("text of %llu bytes, but the message has %zu left",
                               static_cast<unsigned long long>(*length), Left());
        std::string_view bytes(reinterpret_cast<const char*>(next), *length);
        next += *length;
        return bytes;
    }

    // The element count of a list, array or map. Every element takes at least one byte, so a
    // count beyond what the message holds is refused before anything is allocated for it.
    Result<uint64_t> Count() {
        Result<uint64_t> count = Uint();
        if (!count) return count;
        if (*count > Left())
            return streamError("%llu elements, but the message has %zu bytes left",
                               static_cast<unsigned long long>(*count), Left());
        return count;
    }

private:
    const uint8_t* next;
    const uint8_t* end;
};

namespace {

using Reader = detail::StreamReader;

// Walks the field numbers of a record of `count` fields: each is the previous one plus a delta.
class RecordFields {
public:
    RecordFields(Reader& reader, size_t count) : reader(reader), count(count) {}

    // The next field number, or -1 at the record's end: a 0 delta or the end of the message.
    Result<int64_t> Next() {
        if (reader.Left() == 0) return -1;
        Result<uint64_t> delta = reader.Uint();
        if (!delta) return std::unexpected(std::move(delta).error());
        if (*delta == 0) return -1;
        if (*delta >= kMaxDelta)
            return streamError("field delta %llu too large",
                               static_cast<unsigned long long>(*delta));
        uint64_t room = count - static_cast<uint64_t>(last + 1);
        if (*delta > room)
            return streamError("field %llu of a record of %zu fields",
                               static_cast<unsigned long long>(last + *delta), count);
        last += static_cast<int64_t>(*delta);
        return last;
    }

private:
    Reader& reader;
    size_t count;
    int64_t last = -1;
};

}  // namespace

namespace {

// CommonType{Name, Id}: neither is used.
Result<void> readCommonType(Reader& r) {
    RecordFields fields(r, 2);
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(field, fields.Next());
        if (field < 0) return {};
        if (field == 0) {
            LUMRA_TRY(r.Bytes());
        } else {
            LUMRA_TRY(r.TypeId());
        }
    }
}

}  // namespace

Result<void> StreamDecoder::readTypeMessage(int64_t negatedId, Reader& r) {
    if (negatedId < -int64_t{INT32_MAX} || -negatedId < kFirstDescribed)
        return streamError("type message for id %lld, below %d or out of range",
                           static_cast<long long>(-negatedId), kFirstDescribed);
    int32_t id = static_cast<int32_t>(-negatedId);
    if (types.contains(id)) return streamError("type id %d described twice", id);

    // wireType: one of ArrayT, SliceT, StructT, MapT and three opaque alternatives.
    std::optional<Type> type;
    RecordFields alternatives(r, 7);
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(alternative, alternatives.Next());
        if (alternative < 0) break;
        if (type) return streamError("type %d described with two alternatives", id);
        type.emplace();
        // Each alternative is a record whose field 0 is a CommonType.
        static constexpr size_t kFieldCounts[] = {3, 2, 2, 3, 1, 1, 1};
        static constexpr Kind kKinds[] = {Kind::Array,  Kind::Slice,  Kind::Struct, Kind::Map,
                                          Kind::Opaque, Kind::Opaque, Kind::Opaque};
        type->kind = kKinds[alternative];
        RecordFields fields(r, kFieldCounts[alternative]);
        while (true) {
            LUMRA_ASSIGN_OR_RETURN(field, fields.Next());
            if (field < 0) break;
            if (field == 0) {
                LUMRA_TRY(readCommonType(r));
                continue;
            }
            switch (type->kind) {
                case Kind::Array:
                    if (field == 1) {
                        LUMRA_ASSIGN_OR_RETURN(elem, r.TypeId());
                        type->elem = elem;
                    } else {
                        LUMRA_ASSIGN_OR_RETURN(len, r.Int());
                        type->len = len;
                    }
                    break;
                case Kind::Slice: {
                    LUMRA_ASSIGN_OR_RETURN(elem, r.TypeId());
                    type->elem = elem;
                    break;
                }
                case Kind::Map:
                    if (field == 1) {
                        LUMRA_ASSIGN_OR_RETURN(key, r.TypeId());
                        type->key = key;
                    } else {
                        LUMRA_ASSIGN_OR_RETURN(elem, r.TypeId());
                        type->elem = elem;
                    }
                    break;
                case Kind::Struct: {
                    // Field: a list of fieldType{Name, Id} records.
                    LUMRA_ASSIGN_OR_RETURN(count, r.Count());
                    type->fields.clear();
                    type->fields.reserve(count);
                    for (uint64_t i = 0; i < count; ++i) {
                        Field described{.id = 0, .match = kNameless};
                        RecordFields parts(r, 2);
                        while (true) {
                            LUMRA_ASSIGN_OR_RETURN(part, parts.Next());
                            if (part < 0) break;
                            if (part == 0) {
                                LUMRA_ASSIGN_OR_RETURN(name, r.Bytes());
                                described.match = matchEventField(name);
                            } else {
                                LUMRA_ASSIGN_OR_RETURN(fieldId, r.TypeId());
                                described.id = fieldId;
                            }
                        }
                        type->fields.push_back(described);
                    }
                    break;
                }
                case Kind::Opaque:
                    break;  // has only its CommonType
            }
        }
    }
    if (!type) return streamError("type %d described without any alternative", id);
    if (r.Left() != 0)
        return streamError("%zu bytes after the description of type %d", r.Left(), id);
    types.emplace(id, std::move(*type));
    return {};
}

// A field without a counterpart in Event must be skippable: every type it reaches is built in
// or described in this stream.
Result<void> StreamDecoder::checkSkippable(int32_t root) const {
    if (root >= kBool && root <= kInterface) return {};
    std::vector<int32_t> pending{root};
    std::set<int32_t> seen;
    while (!pending.empty()) {
        int32_t id = pending.back();
        pending.pop_back();
        if (id >= kBool && id <= kInterface) continue;
        auto found = types.find(id);
        if (found == types.end())
            return streamError("a field has type id %d, which the stream has not described", id);
        if (!seen.insert(id).second) continue;
        const Type& type = found->second;
        switch (type.kind) {
            case Kind::Array:
            case Kind::Slice:
                pending.push_back(type.elem);
                break;
            case Kind::Map:
                pending.push_back(type.key);
                pending.push_back(type.elem);
                break;
            case Kind::Struct:
                for (const Field& field : type.fields) pending.push_back(field.id);
                break;
            case Kind::Opaque:
                break;
        }
    }
    return {};
}

// Matches a record description against Event, before any of its values is read.
Result<void> StreamDecoder::checkRecord(const Type& record) const {
    bool matched = false;
    for (size_t i = 0; i < record.fields.size(); ++i) {
        const Field& field = record.fields[i];
        if (field.match == kNameless) return streamError("field %zu of the record has no name", i);
        if (field.match == kUnmatched) {
            LUMRA_TRY(checkSkippable(field.id));
            continue;
        }
        matched = true;
        const EventField& target = kEventFields[field.match];
        bool fits = false;
        if (target.text) {
            fits = field.id == kString;
        } else if (target.list) {
            auto found = types.find(field.id);
            fits = found != types.end() && found->second.kind == Kind::Slice &&
                   found->second.elem == kInt;
        } else {
            fits = field.id == kInt;
        }
        if (!fits)
            return streamError("field %.*s described with type id %d", int(target.name.size()),
                               target.name.data(), field.id);
    }
    if (!record.fields.empty() && !matched)
        return streamError("no field of the record matches a field of Event");
    return {};
}

Result<void> StreamDecoder::skip(Reader& r, int32_t id, int depth) const {
    if (depth > kMaxNesting) return streamError("values nested deeper than %d levels", kMaxNesting);
    switch (id) {
        case kBool:
        case kInt:
        case kUint:
        case kFloat:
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
            return streamError("interface values are not accepted");
    }
    auto found = types.find(id);
    if (found == types.end())
        return streamError("a value has type id %d, which the stream has not described", id);
    const Type& type = found->second;
    switch (type.kind) {
        case Kind::Slice: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type.elem, depth + 1));
            return {};
        }
        case Kind::Array: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            if (type.len < 0 || count != static_cast<uint64_t>(type.len))
                return streamError("array of %llu elements described with %lld",
                                   static_cast<unsigned long long>(count),
                                   static_cast<long long>(type.len));
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type.elem, depth + 1));
            return {};
        }
        case Kind::Map: {
            LUMRA_ASSIGN_OR_RETURN(count, r.Count());
            for (uint64_t i = 0; i < count; ++i) {
                LUMRA_TRY(skip(r, type.key, depth + 1));
                LUMRA_TRY(skip(r, type.elem, depth + 1));
            }
            return {};
        }
        case Kind::Struct: {
            RecordFields fields(r, type.fields.size());
            while (true) {
                LUMRA_ASSIGN_OR_RETURN(field, fields.Next());
                if (field < 0) return {};
                LUMRA_TRY(skip(r, type.fields[field].id, depth + 1));
            }
        }
        case Kind::Opaque:
            LUMRA_TRY(r.Bytes());
            return {};
    }
    return {};
}

Result<Event> StreamDecoder::readValueMessage(int64_t id, Reader& r) {
    if (id >= kBool && id <= kLastReserved)
        return streamError("value of the built-in type id %lld", static_cast<long long>(id));
    auto found = id <= INT32_MAX ? types.find(static_cast<int32_t>(id)) : types.end();
    if (found == types.end())
        return streamError("value of type id %lld, which the stream has not described",
                           static_cast<long long>(id));
    const Type& record = found->second;
    if (record.kind != Kind::Struct)
        return streamError("value of type id %lld, which is not a record",
                           static_cast<long long>(id));
    LUMRA_TRY(checkRecord(record));

    Event event;
    RecordFields fields(r, record.fields.size());
    while (true) {
        LUMRA_ASSIGN_OR_RETURN(number, fields.Next());
        if (number < 0) break;  // bytes after the record's end are ignored
        const Field& field = record.fields[number];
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
            if (count > kMaxListElements)
                return streamError("list of %llu integers is too long",
                                   static_cast<unsigned long long>(count));
            if (count > r.Left())
                return streamError("list of %llu integers, but the message has %zu bytes left",
                                   static_cast<unsigned long long>(count), r.Left());
            std::vector<int64_t>& list = event.*target.list;
            list.clear();
            list.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                LUMRA_ASSIGN_OR_RETURN(value, r.Int());
                list.push_back(value);
            }
        } else {
            LUMRA_ASSIGN_OR_RETURN(value, r.Int());
            if (target.int32) {
                if (value < INT32_MIN || value > INT32_MAX)
                    return streamError("%.*s value %lld out of range", int(target.name.size()),
                                       target.name.data(), static_cast<long long>(value));
                event.*target.int32 = static_cast<int32_t>(value);
            } else {
                event.*target.int64 = value;
            }
        }
    }
    return event;
}

// Reads a whole message into `body`: the length byte by byte, then exactly that many bytes, in
// pieces, so the buffer only grows with bytes that actually arrived.
Result<void> StreamDecoder::readMessage() {
    auto readFully = [this](uint8_t* into, size_t size) -> Result<void> {
        while (size > 0) {
            LUMRA_ASSIGN_OR_RETURN(got, source.Read(std::span(into, size)));
            if (got == 0) return streamError("the stream ends inside a message");
            into += got;
            size -= got;
        }
        return {};
    };

    uint8_t first = 0;
    LUMRA_ASSIGN_OR_RETURN(got, source.Read(std::span(&first, 1)));
    if (got == 0) return streamError("the stream ends before an event");
    uint64_t length = first;
    if (first >= 0x80) {
        size_t bytes = 256 - first;
        if (bytes > 8) return streamError("count byte %02X announces %zu bytes", first, bytes);
        uint8_t value[8];
        LUMRA_TRY(readFully(value, bytes));
        length = 0;
        for (size_t i = 0; i < bytes; ++i) length = length << 8 | value[i];
    }
    if (length == 0 || length >= kMaxMessage)
        return streamError("message length %llu out of range",
                           static_cast<unsigned long long>(length));

    used = 0;
    while (used < length) {
        size_t piece = std::min<size_t>(length - used, std::max(kMaxChunk, used));
        if (body.size() < used + piece) body.resize(used + piece);
        LUMRA_ASSIGN_OR_RETURN(got, source.Read(std::span(body.data() + used, piece)));
        if (got == 0) return streamError("the stream ends inside a message");
        used += got;
    }
    return {};
}

Result<Event> StreamDecoder::decodeNext() {
    while (true) {
        LUMRA_TRY(readMessage());
        Reader r(std::span<const uint8_t>(body.data(), used));
        LUMRA_ASSIGN_OR_RETURN(id, r.Int());
        if (id >= 0) return readValueMessage(id, r);
        LUMRA_TRY(readTypeMessage(id, r));
    }
}

Result<Event> StreamDecoder::Decode() {
    if (failed) return std::unexpected(*failed);
    Result<Event> event = decodeNext();
    if (!event) failed = event.error();
    return event;
}

Result<void> StreamEncoder::Encode(const Event& event) {
    // An upper bound of the value message: the length and the type id, a delta and a value per
    // field, the end byte.
    size_t bound = 2 * kMaxUintBytes + 1;
    for (const EventField& field : kEventFields) {
        bound += 1 + kMaxUintBytes;
        if (field.text) bound += (event.*field.text).size();
        if (field.list) bound += (event.*field.list).size() * kMaxUintBytes;
    }
    message.resize(bound);
    uint8_t* start = message.data() + kMaxUintBytes;  // room for the length in front
    uint8_t* out = putInt(start, kEventId);
    int last = -1;
    for (int number = 0; number < static_cast<int>(kEventFieldCount); ++number) {
        const EventField& field = kEventFields[number];
        uint8_t* mark = out;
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
            out = mark;  // zero values are left out
            continue;
        }
        last = number;
    }
    *out++ = 0;

    size_t size = static_cast<size_t>(out - start);
    if (size >= kMaxMessage)
        return streamError("an event of %zu bytes does not fit in a message", size);
    uint8_t length[kMaxUintBytes];
    size_t lengthSize = static_cast<size_t>(putUint(length, size) - length);
    std::copy_n(length, lengthSize, start - lengthSize);

    if (!eventDescribed) {
        LUMRA_TRY(sink.Write(eventTypeMessage()));
        eventDescribed = true;
    }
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
            if (socket && errno == ENOTSOCK) {
                socket = false;
                continue;
            }
            return Failure("write: " + SystemReason(errno));
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

Result<size_t> FdSource::Read(std::span<uint8_t> into) {
    while (true) {
        ssize_t got = ::read(fd, into.data(), into.size());
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return Failure("read: " + SystemReason(errno));
    }
}

Result<size_t> SpanSource::Read(std::span<uint8_t> into) {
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
    if (!StreamEncoder(sink).Encode(event)) return {};
    return std::move(sink.Bytes);
}

Result<Event> DecodeEvent(std::span<const uint8_t> stream) {
    SpanSource source(stream);
    return StreamDecoder(source).Decode();
}

}  // namespace lumra
