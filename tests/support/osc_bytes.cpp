/*
 * Encodes OSC packets as byte vectors. Messages and bundles are joined from the padded strings of
 * OscText, so a message built here has a length divisible by four and goes into a bundle without
 * further padding.
 */
#include "tests/support/osc_bytes.h"

namespace lumra::test {

using Bytes = std::vector<uint8_t>;

Bytes OscText(std::string_view value) {
    Bytes bytes(value.begin(), value.end());
    // Adds one to four zeros, so that the NUL fits even after a full group: 3 characters give 4
    // bytes, 4 give 8, none gives 4.
    bytes.resize((value.size() + 4) & ~size_t{3}, 0);
    return bytes;
}

Bytes OscMessage(std::string_view address, const std::vector<std::string>& words) {
    Bytes packet = OscText(address);
    Bytes tags = OscText("," + std::string(words.size(), 's'));
    packet.insert(packet.end(), tags.begin(), tags.end());
    for (const std::string& word : words) {
        Bytes text = OscText(word);
        packet.insert(packet.end(), text.begin(), text.end());
    }
    return packet;
}

Bytes OscBundle(const std::vector<Bytes>& messages) {
    Bytes bundle = OscText("#bundle");
    bundle.resize(bundle.size() + 8, 0);
    for (const Bytes& message : messages) {
        auto size = static_cast<uint32_t>(message.size());
        bundle.insert(bundle.end(),
                      {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                       static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
        bundle.insert(bundle.end(), message.begin(), message.end());
    }
    return bundle;
}

}  // namespace lumra::test
