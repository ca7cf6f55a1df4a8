#pragma once
// The Event as the stream describes it: its fields in wire order, the type ids this encoder gives
// the Event and its list of integers, and the two type messages that describe them. Both ends
// work from this table. Internal to event/.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "event/event.h"

namespace lumra::wire {

// The ids this encoder gives its two types.
constexpr int32_t kEventId = 65;
constexpr int32_t kIntListId = 66;

// What matchEventField gives besides an index into kEventFields.
constexpr int16_t kUnmatched = -1;
constexpr int16_t kNameless = -2;

// One field of Event; exactly one of the member pointers is set.
struct EventField {
    std::string_view name;
    int32_t Event::*int32 = nullptr;
    int64_t Event::*int64 = nullptr;
    std::string Event::*text = nullptr;
    std::vector<int64_t> Event::*list = nullptr;
};

// The Event's fields in wire order.
inline constexpr EventField kEventFields[] = {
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
inline constexpr size_t kEventFieldCount = std::size(kEventFields);

// The index in kEventFields of the field called `name`; kUnmatched, or kNameless for "".
int16_t matchEventField(std::string_view name);

// The type message of Event (id 65) and that of its list of integers (id 66), length included.
const std::vector<uint8_t>& eventTypeMessage();
const std::vector<uint8_t>& intListTypeMessage();

}  // namespace lumra::wire
