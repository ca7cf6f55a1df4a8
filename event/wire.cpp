/*
 * Formats error texts for a failed Result and assembles messages in memory: values are appended to
 * a growing body, and the length, known only once that is complete, goes in front of a copy.
 */
#include "event/wire.h"

#include <cstdarg>
#include <string>

#include "base/format.h"

namespace lumra::wire {

std::unexpected<Error> fault(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return Failure(std::move(text));
}

MessageBuilder& MessageBuilder::Uint(uint64_t value) {
    uint8_t bytes[kMaxUintBytes];
    body.insert(body.end(), bytes, putUint(bytes, value));
    return *this;
}

MessageBuilder& MessageBuilder::Text(std::string_view text) {
    Uint(text.size());
    body.insert(body.end(), text.begin(), text.end());
    return *this;
}

std::vector<uint8_t> MessageBuilder::Framed() const {
    std::vector<uint8_t> message;
    uint8_t bytes[kMaxUintBytes];
    // A body of 200 bytes gets the prefix FF C8: count byte 256 - 1, then the length.
    message.insert(message.end(), bytes, putUint(bytes, body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

}  // namespace lumra::wire
