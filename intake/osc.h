#pragma once
// Reading Open Sound Control packets: a message (an address and typed arguments) or a bundle of
// them, as show-control software sends them over UDP. Arguments become words: strings as they
// are, integers and floats as their decimal text.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace lumra {

struct OscMessage {
    std::string Address;
    std::vector<std::string> Words;

    bool operator==(const OscMessage&) const = default;
};

// Bundles inside bundles, at most: more than any sender nests.
inline constexpr int kMaxOscNesting = 8;

// The messages of one packet, in order (a bundle's elements in the order they stand). A packet
// that does not follow the format, or carries an argument that cannot be a word (a blob, a
// time tag, an array…), is refused whole; the error says why.
Result<std::vector<OscMessage>> ReadOscPacket(std::span<const uint8_t> packet);

}  // namespace lumra
