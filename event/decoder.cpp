#include "event/decoder.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fail.h"
#include "event/schema.h"
#include "event/wire.h"

namespace lumra {

using namespace wire;

namespace {

constexpr uint64_t kMaxListElements = kMaxMessageLength / sizeof(int64_t);
constexpr size_t kMaxChunk = size_t{1} << 16;  // message bodies arrive in pieces of at most this
constexpr uint64_t kReserveAhead = 4096;       // elements reserved before any of them is read
constexpr int kMaxNesting = 1000;              // skipped values nested deeper than this are refused
constexpr size_t kInlineMessage = 512;         // messages up to this size need no allocation

// CommonType{Name, Id}: neither is used.
Result<void> readCommonType(Reader& r) {
    RecordFields parts(r, 2);
    while (true) {
        int64_t part = LUMRA_TRY(parts.Next());
        if (part < 0) return {};
        if (part == 0)
            LUMRA_TRY(r.Bytes());
        else
            LUMRA_TRY(r.TypeId());
    }
}

}  // namespace

// The decoder's registry of described types and its message buffer.
class StreamDecoder::State {
public:
    explicit State(ByteSource& source) : source(source) {}

    // The next Event, after the type messages before it.
    Result<Event> decodeNext();

    std::optional<Error> failed;  // the first error, which every later Decode repeats

private:
    // What a type message describes.
    enum class Kind : uint8_t { Array, Slice, Struct, Map, Opaque };
    struct Field {
        int32_t id;     // the field's type id
        int16_t match;  // index of the Event field of the same name, or kUnmatched, kNameless
    };
    struct Type {
        int32_t id = 0;
        Kind kind = Kind::Opaque;
        int32_t elem = 0;         // Array, Slice, Map
        int32_t key = 0;          // Map
        int64_t len = 0;          // Array
        uint32_t firstField = 0;  // Struct: its fields in `fields`
        uint32_t fieldCount = 0;
        bool shared = false;  // Struct: its fields are those of the shared Event description
    };

    // What this encoder's own description of Event reads as, parsed once for every decoder: a
    // stream that sends exactly those bytes gets the result without parsing them again.
    struct SharedEvent {
        std::vector<uint8_t> body;
        Type type;
        std::vector<Field> fields;
    };
    static const SharedEvent& sharedEvent();
    bool takeSharedEvent(int64_t negatedId);
    void addType(const Type& type);

    Result<void> readMessage();
    Result<void> readTypeMessage(int64_t negatedId, Reader& reader);
    Result<Event> readValueMessage(int64_t id, Reader& reader);
    Result<void> checkRecord(const Type& record) const;
    Result<void> checkSkippable(std::vector<int32_t> pending) const;
    Result<void> skip(Reader& reader, int32_t id, int depth) const;
    const Type* findType(int32_t id) const;
    std::span<const Field> fieldsOf(const Type& record) const;

    ByteSource& source;
    std::array<uint8_t, kInlineMessage> small;        // holds the usual, short messages
    std::vector<uint8_t> large;                       // and this the others
    std::span<const uint8_t> message;                 // the current message, in one of the two
    std::array<Type, 4> firstTypes;                   // the first described, in order,
    std::vector<Type> moreTypes;                      // and those after them
    size_t typeCount = 0;
    std::unordered_map<int32_t, uint32_t> typeIndex;  // id to position, once there are many
    std::vector<Field> fields;                        // the fields of every described record
};

const StreamDecoder::State::Type* StreamDecoder::State::findType(int32_t id) const {
    if (!typeIndex.empty()) {
        auto found = typeIndex.find(id);
        if (found == typeIndex.end()) return nullptr;
        return found->second < firstTypes.size() ? &firstTypes[found->second]
                                                 : &moreTypes[found->second - firstTypes.size()];
    }
    for (size_t i = 0; i < std::min(typeCount, firstTypes.size()); ++i)
        if (firstTypes[i].id == id) return &firstTypes[i];
    for (const Type& type : moreTypes)
        if (type.id == id) return &type;
    return nullptr;
}

std::span<const StreamDecoder::State::Field> StreamDecoder::State::fieldsOf(
    const Type& record) const {
    if (record.shared) return sharedEvent().fields;
    return std::span(fields).subspan(record.firstField, record.fieldCount);
}

void StreamDecoder::State::addType(const Type& type) {
    // A long list of types gets an index, so that a stream of many descriptions stays linear.
    constexpr size_t kIndexFrom = 16;
    if (typeCount < firstTypes.size())
        firstTypes[typeCount] = type;
    else
        moreTypes.push_back(type);
    ++typeCount;
    if (typeCount == kIndexFrom)
        for (uint32_t i = 0; i < typeCount; ++i)
            typeIndex.emplace(i < firstTypes.size() ? firstTypes[i].id
                                                    : moreTypes[i - firstTypes.size()].id,
                              i);
    else if (typeCount > kIndexFrom)
        typeIndex.emplace(type.id, static_cast<uint32_t>(typeCount - 1));
}

const StreamDecoder::State::SharedEvent& StreamDecoder::State::sharedEvent() {
    static const SharedEvent shared = [] {
        const std::vector<uint8_t>& message = eventTypeMessage();
        SpanSource source(message);
        State parser(source);
        SharedEvent parsed;
        bool read = parser.readMessage().has_value();
        Reader r(parser.message);
        Result<int64_t> id = r.Int();
        read = read && id && parser.readTypeMessage(*id, r);
        // The encoder's own description always reads; a failure here is a fault of this file.
        if (!read || parser.typeCount != 1)
            Fail("event stream: this encoder's own Event description does not read", 2);
        parsed.body.assign(parser.message.begin(), parser.message.end());
        parsed.type = parser.firstTypes[0];
        parsed.type.shared = true;
        parsed.fields = parser.fields;
        return parsed;
    }();
    return shared;
}

// The shared Event description, when the current message is exactly its bytes and describes a
// type the stream has not described yet: the same outcome as reading it, without the reading.
bool StreamDecoder::State::takeSharedEvent(int64_t negatedId) {
    if (negatedId != -kEventId) return false;
    const SharedEvent& shared = sharedEvent();
    if (!std::ranges::equal(message, shared.body) || findType(kEventId)) return false;
    addType(shared.type);
    return true;
}

Result<void> StreamDecoder::State::readTypeMessage(int64_t negatedId, Reader& r) {
    if (negatedId < -int64_t{INT32_MAX} || -negatedId < kFirstDescribed)
        // Negated in unsigned arithmetic: the most negative value has no positive counterpart.
        return fault("type message for id %llu, below %d or out of range",
                     0 - static_cast<unsigned long long>(negatedId), kFirstDescribed);
    Type type{.id = static_cast<int32_t>(-negatedId)};
    if (findType(type.id)) return fault("type id %d described twice", type.id);

    // wireType: one of ArrayT, SliceT, StructT, MapT and three opaque alternatives, each a
    // record whose field 0 is a CommonType.
    static constexpr Kind kKinds[] = {Kind::Array,  Kind::Slice,  Kind::Struct, Kind::Map,
                                      Kind::Opaque, Kind::Opaque, Kind::Opaque};
    static constexpr size_t kFieldCounts[] = {3, 2, 2, 3, 1, 1, 1};
    bool described = false;
    RecordFields alternatives(r, std::size(kKinds));
    while (true) {
        int64_t alternative = LUMRA_TRY(alternatives.Next());
        if (alternative < 0) break;
        if (described) return fault("type %d described with two alternatives", type.id);
        described = true;
        type.kind = kKinds[alternative];
        RecordFields parts(r, kFieldCounts[alternative]);
        while (true) {
            int64_t part = LUMRA_TRY(parts.Next());
            if (part < 0) break;
            if (part == 0) {
                LUMRA_TRY(readCommonType(r));
            } else if (type.kind == Kind::Array && part == 2) {
                type.len = LUMRA_TRY(r.Int());
            } else if (type.kind == Kind::Map && part == 1) {
                type.key = LUMRA_TRY(r.TypeId());
            } else if (type.kind != Kind::Struct) {
                type.elem = LUMRA_TRY(r.TypeId());  // Array, Slice or Map: Elem
            } else {
                // Field: a list of fieldType{Name, Id} records.
                uint64_t count = LUMRA_TRY(r.Count());
                type.firstField = static_cast<uint32_t>(fields.size());
                type.fieldCount = static_cast<uint32_t>(count);
                // Reserve only a little up front: the count is a claim, the records are not read
                // yet.
                fields.reserve(fields.size() + std::min<uint64_t>(count, kReserveAhead));
                for (uint64_t i = 0; i < count; ++i) {
                    Field field{.id = 0, .match = kNameless};
                    RecordFields fieldParts(r, 2);
                    while (true) {
                        int64_t fieldPart = LUMRA_TRY(fieldParts.Next());
                        if (fieldPart < 0) break;
                        if (fieldPart == 0)
                            field.match = matchEventField(LUMRA_TRY(r.Bytes()));
                        else
                            field.id = LUMRA_TRY(r.TypeId());
                    }
                    fields.push_back(field);
                }
            }
        }
    }
    if (!described) return fault("type %d described without any alternative", type.id);
    if (r.Left() != 0)
        return fault("%zu bytes after the description of type %d", r.Left(), type.id);

    addType(type);
    return {};
}

// The fields without a counterpart in Event must be skippable: every type they reach is built
// in or described in this stream. One walk covers them all, each type visited once.
Result<void> StreamDecoder::State::checkSkippable(std::vector<int32_t> pending) const {
    std::set<int32_t> seen;
    while (!pending.empty()) {
        int32_t id = pending.back();
        pending.pop_back();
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
Result<void> StreamDecoder::State::checkRecord(const Type& record) const {
    bool matched = false;
    std::vector<int32_t> unmatched;  // described types of the fields to skip
    std::span<const Field> described = fieldsOf(record);
    for (size_t i = 0; i < described.size(); ++i) {
        const Field& field = described[i];
        if (field.match == kNameless) return fault("field %zu of the record has no name", i);
        if (field.match == kUnmatched) {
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
            fits = list && list->kind == Kind::Slice && list->elem == kInt;
        } else {
            fits = field.id == kInt;
        }
        if (!fits)
            return fault("field %.*s described with type id %d", int(target.name.size()),
                         target.name.data(), field.id);
    }
    if (!described.empty() && !matched)
        return fault("no field of the record matches a field of Event");
    if (!unmatched.empty()) LUMRA_TRY(checkSkippable(std::move(unmatched)));
    return {};
}

Result<void> StreamDecoder::State::skip(Reader& r, int32_t id, int depth) const {
    if (depth > kMaxNesting) return fault("values nested deeper than %d levels", kMaxNesting);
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
            return fault("interface values are not accepted");
    }
    const Type* type = findType(id);
    if (!type) return fault("a value has type id %d, which the stream has not described", id);
    switch (type->kind) {
        case Kind::Slice: {
            uint64_t count = LUMRA_TRY(r.Count());
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type->elem, depth + 1));
            return {};
        }
        case Kind::Array: {
            uint64_t count = LUMRA_TRY(r.Count());
            if (type->len < 0 || count != static_cast<uint64_t>(type->len))
                return fault("array of %llu elements described with %lld",
                             static_cast<unsigned long long>(count),
                             static_cast<long long>(type->len));
            for (uint64_t i = 0; i < count; ++i) LUMRA_TRY(skip(r, type->elem, depth + 1));
            return {};
        }
        case Kind::Map: {
            uint64_t count = LUMRA_TRY(r.Count());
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
                int64_t number = LUMRA_TRY(numbers.Next());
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

Result<Event> StreamDecoder::State::readValueMessage(int64_t id, Reader& r) {
    if (id >= kBool && id <= kLastReserved)
        return fault("value of the built-in type id %lld", static_cast<long long>(id));
    const Type* record = id <= INT32_MAX ? findType(static_cast<int32_t>(id)) : nullptr;
    if (!record)
        return fault("value of type id %lld, which the stream has not described",
                     static_cast<long long>(id));
    if (record->kind != Kind::Struct)
        return fault("value of type id %lld, which is not a record", static_cast<long long>(id));
    LUMRA_TRY(checkRecord(*record));

    Event event;
    std::span<const Field> described = fieldsOf(*record);
    RecordFields numbers(r, described.size());
    while (true) {
        int64_t number = LUMRA_TRY(numbers.Next());
        if (number < 0) break;  // bytes after the record's end are ignored
        const Field& field = described[number];
        if (field.match < 0) {
            LUMRA_TRY(skip(r, field.id, 0));
            continue;
        }
        const EventField& target = kEventFields[field.match];
        if (target.text) {
            (event.*target.text).assign(LUMRA_TRY(r.Bytes()));
        } else if (target.list) {
            uint64_t count = LUMRA_TRY(r.Uint());
            if (count > kMaxListElements)
                return fault("list of %llu integers is too long",
                             static_cast<unsigned long long>(count));
            if (count > r.Left())
                return fault("list of %llu integers, but the message has %zu bytes left",
                             static_cast<unsigned long long>(count), r.Left());
            std::vector<int64_t>& list = event.*target.list;
            list.clear();
            list.reserve(std::min<uint64_t>(count, kReserveAhead));  // a claim, not yet read
            for (uint64_t i = 0; i < count; ++i) list.push_back(LUMRA_TRY(r.Int()));
        } else {
            int64_t value = LUMRA_TRY(r.Int());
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

// Reads a whole message: the length (its first byte says how many follow), then exactly that many
// bytes. A long message arrives in pieces, so that its buffer only grows with bytes that actually
// came.
Result<void> StreamDecoder::State::readMessage() {
    auto read = [this](uint8_t* into, size_t size) { return source.Read(std::span(into, size)); };
    auto readFully = [&](uint8_t* into, size_t size) -> Result<void> {
        while (size > 0) {
            size_t got = LUMRA_TRY(read(into, size));
            if (got == 0) return fault("the stream ends inside a message");
            into += got;
            size -= got;
        }
        return {};
    };

    uint8_t lengthBytes[kMaxUintBytes];
    if (LUMRA_TRY(read(lengthBytes, 1)) == 0) return fault("the stream ends before an event");
    StreamUint prefix = PeekUint(std::span(lengthBytes, 1));
    if (prefix.status == StreamUint::Status::Bad)
        return fault("count byte %02X announces %zu bytes", lengthBytes[0],
                     size_t{256} - lengthBytes[0]);
    if (prefix.status == StreamUint::Status::More)
        LUMRA_TRY(readFully(lengthBytes + 1, prefix.size - 1));
    uint64_t length = PeekUint(std::span(lengthBytes, prefix.size)).value;
    if (!MessageLengthFits(length))
        return fault("message length %llu out of range", static_cast<unsigned long long>(length));

    if (length <= small.size()) {
        LUMRA_TRY(readFully(small.data(), length));
        message = std::span(small).first(length);
        return {};
    }
    size_t used = 0;
    while (used < length) {
        size_t piece = std::min<size_t>(length - used, std::max(kMaxChunk, used));
        if (large.size() < used + piece) large.resize(used + piece);
        size_t got = LUMRA_TRY(read(large.data() + used, piece));
        if (got == 0) return fault("the stream ends inside a message");
        used += got;
    }
    message = std::span(large).first(length);
    return {};
}

Result<Event> StreamDecoder::State::decodeNext() {
    while (true) {
        LUMRA_TRY(readMessage());
        Reader r(message);
        int64_t id = LUMRA_TRY(r.Int());
        if (id >= 0) return readValueMessage(id, r);
        if (!takeSharedEvent(id)) LUMRA_TRY(readTypeMessage(id, r));
    }
}

StreamDecoder::StreamDecoder(ByteSource& source) {
    static_assert(sizeof(State) <= kStateSize);
    static_assert(alignof(State) <= alignof(std::max_align_t));
    new (storage) State(source);
}

StreamDecoder::~StreamDecoder() {
    state().~State();
}

StreamDecoder::State& StreamDecoder::state() {
    return *std::launder(reinterpret_cast<State*>(storage));
}

Result<Event> StreamDecoder::Decode() {
    State& current = state();
    if (current.failed) return Failure(current.failed->text);
    Result<Event> event = current.decodeNext();
    if (!event) {
        current.failed = Error{"event stream: " + event.error().text};
        return Failure(current.failed->text);
    }
    return event;
}

Result<Event> DecodeEvent(std::span<const uint8_t> stream) {
    SpanSource source(stream);
    return StreamDecoder(source).Decode();
}

}  // namespace lumra
