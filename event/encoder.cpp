/*
 * Builds each value message whole in scratch memory, then hands it to the sink in one write, after
 * whichever type messages this stream has not yet had. The two described flags carry that state
 * between calls, so an encoder belongs to one stream from its start. A one-off encoding takes the
 * same path into memory with a fresh encoder.
 */
#include "event/encoder.h"

#include <algorithm>
#include <string>

#include "event/schema.h"
#include "event/wire.h"

namespace lumra {

using namespace wire;

Result<void> StreamEncoder::Encode(const Event& event) {
    // An upper bound of the value message: the length and the type id, a delta and a value per
    // field, the end byte.
    size_t bound = 2 * kMaxUintBytes + 1;
    for (const EventField& field : kEventFields) {
        bound += 1 + kMaxUintBytes;
        if (field.text) bound += (event.*field.text).size();
        if (field.list) bound += (event.*field.list).size() * kMaxUintBytes;
    }
    uint8_t* scratch = small.data();
    if (bound > small.size()) {
        large.resize(bound);
        scratch = large.data();
    }
    uint8_t* start = scratch + kMaxUintBytes;  // room for the length in front
    uint8_t* out = putInt(start, kEventId);
    // Starting at -1 keeps each delta at least 1, so the closing 0 byte cannot pass for a field:
    // writing only fields 0 and 3 gives deltas 1 and 3.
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
    // Checked before any write, so an oversized event leaves the stream and both flags untouched.
    if (size >= kMaxMessageLength)
        return Failure("event stream: an event of " + std::to_string(size) +
                       " bytes does not fit in a message");
    // The size is known only now, so the length is set flush against the body: 200 bytes give 0xFF
    // 0xC8 at start - 2.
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

Result<std::vector<uint8_t>> EncodeEvent(const Event& event) {
    MemorySink sink;
    LUMRA_TRY(StreamEncoder(sink).Encode(event));
    return std::move(sink.Bytes);
}

}  // namespace lumra
