#include "intake/framing.h"

#include <algorithm>

#include "event/message_length.h"

namespace lumra {

StreamFrame::State StreamFrame::Scan(std::span<const uint8_t> stream) {
    for (;;) {
        StreamUint length = PeekUint(stream.subspan(std::min(next, stream.size())));
        if (length.status != StreamUint::Status::Read) {
            needed = next + 1;
            return length.status == StreamUint::Status::Bad ? State::Malformed : State::Partial;
        }
        if (!MessageLengthFits(length.value)) return State::Malformed;
        size_t body = next + length.size;
        size_t messageEnd = body + length.value;
        needed = messageEnd;
        if (stream.size() < messageEnd) return State::Partial;
        // The body's first integer is the zig-zagged type id: odd means negative, a type message.
        StreamUint id = PeekUint(stream.subspan(body, length.value));
        if (id.status != StreamUint::Status::Read || id.value % 2 == 0) {
            end = messageEnd;  // the value message, or a message only the decoder can judge
            return State::Whole;
        }
        next = messageEnd;
    }
}

}  // namespace lumra
