#include "event/schema.h"

#include "event/wire.h"

namespace lumra::wire {
namespace {

int32_t wireTypeOf(const EventField& field) {
    if (field.text) return kString;
    if (field.list) return kIntListId;
    return kInt;
}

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

}  // namespace

int16_t matchEventField(std::string_view name) {
    if (name.empty()) return kNameless;
    for (size_t i = 0; i < kEventFieldCount; ++i)
        if (kEventFields[i].name == name) return static_cast<int16_t>(i);
    return kUnmatched;
}

const std::vector<uint8_t>& eventTypeMessage() {
    static const std::vector<uint8_t> message = describeEvent();
    return message;
}

const std::vector<uint8_t>& intListTypeMessage() {
    static const std::vector<uint8_t> message = describeIntList();
    return message;
}

}  // namespace lumra::wire
