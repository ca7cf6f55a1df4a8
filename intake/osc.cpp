/*
 * Turns one packet into a flat list of messages. ReadOscPacket starts readElement at depth 0,
 * which passes a plain message to readMessage or walks a bundle's sized elements and calls itself
 * on each, all appending to the same vector. Both take their fields from a Reader, whose view
 * shrinks with each read, so fields must be read in the order they stand. The first failure ends
 * the whole read, and the messages gathered before it are not returned.
 */
#include "intake/osc.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include "intake/words.h"

namespace lumra {
namespace {

// The length is given because the tag's eighth byte is a NUL, at which a view built from the bare
// literal would stop.
constexpr std::string_view kBundleTag("#bundle\0", 8);

// Reads big-endian fields and padded strings off a packet, checking what is left before each.
class Reader {
public:
    // Holds a view, not a copy: the packet's bytes must outlive the reader and the spans Bytes
    // returns.
    explicit Reader(std::span<const uint8_t> bytes) : rest(bytes) {}

    bool Empty() const { return rest.empty(); }

    Result<uint32_t> Word32() {
        if (rest.size() < 4) return Failure("the packet ends inside a 32-bit argument");
        // Each byte is widened before its shift; otherwise it would be promoted to a signed int,
        // and a high first byte would reach the sign bit. Bytes 0, 0, 1, 2 give 258.
        uint32_t value = uint32_t{rest[0]} << 24 | uint32_t{rest[1]} << 16 |
                         uint32_t{rest[2]} << 8 | uint32_t{rest[3]};
        rest = rest.subspan(4);
        return value;
    }
    Result<uint64_t> Word64() {
        uint32_t high = LUMRA_TRY(Word32());
        uint32_t low = LUMRA_TRY(Word32());
        return uint64_t{high} << 32 | low;
    }
    // A string ended by NUL and padded with NULs to a multiple of four bytes.
    Result<std::string> Text() {
        if (rest.empty()) return Failure("a string is not ended");
        const void* nul = std::memchr(rest.data(), 0, rest.size());
        if (nul == nullptr) return Failure("a string is not ended");
        size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - rest.data());
        // Adding 4 before rounding down counts the ending NUL: length 3 takes 4 bytes, length 4
        // takes 8.
        size_t padded = (length + 4) & ~size_t{3};
        if (padded > rest.size()) return Failure("a string's padding is missing");
        std::string text(reinterpret_cast<const char*>(rest.data()), length);
        rest = rest.subspan(padded);
        return text;
    }
    Result<std::span<const uint8_t>> Bytes(size_t size) {
        // Checked first because taking more than a span holds is undefined.
        if (size > rest.size()) return Failure("a bundle element is longer than the bundle");
        std::span<const uint8_t> bytes = rest.first(size);
        rest = rest.subspan(size);
        return bytes;
    }

private:
    std::span<const uint8_t> rest;
};

template <class T>
std::string decimal(T value) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

Result<OscMessage> readMessage(std::span<const uint8_t> bytes) {
    Reader reader(bytes);
    OscMessage message;
    message.Address = LUMRA_TRY(reader.Text());
    if (reader.Empty()) return message;  // no arguments, no type tags
    std::string tags;  // assigned apart: g++ 12 warns of a moved-in short string otherwise
    tags = LUMRA_TRY(reader.Text());
    if (!tags.starts_with(',')) return Failure("the type tags do not start with ','");
    // The comma is not an argument. The check above ensures it is there, so the subtraction cannot
    // wrap below zero.
    if (tags.size() - 1 > kMaxWords)
        return Failure("more than " + std::to_string(kMaxWords) + " arguments");
    for (char tag : std::string_view(tags).substr(1)) {
        switch (tag) {
            case 's':
            case 'S':
                message.Words.push_back(LUMRA_TRY(reader.Text()));
                break;
            case 'i':
                // The cast restores the sign: four bytes of 0xFF become "-1", not "4294967295".
                message.Words.push_back(decimal(static_cast<int32_t>(LUMRA_TRY(reader.Word32()))));
                break;
            case 'h':
                message.Words.push_back(decimal(static_cast<int64_t>(LUMRA_TRY(reader.Word64()))));
                break;
            case 'f':
                message.Words.push_back(decimal(std::bit_cast<float>(LUMRA_TRY(reader.Word32()))));
                break;
            case 'd':
                message.Words.push_back(decimal(std::bit_cast<double>(LUMRA_TRY(reader.Word64()))));
                break;
            default:
                return Failure(std::string("an argument of type '") + tag + "' is not a word");
        }
    }
    if (!reader.Empty()) return Failure("bytes follow the last argument");
    return message;
}

Result<void> readElement(std::span<const uint8_t> bytes, int depth,
                         std::vector<OscMessage>& messages) {
    // An empty packet or element passes here, as 0 is a multiple of four, and is refused in
    // readMessage for its missing address.
    if (bytes.size() % 4 != 0) return Failure("its size is not a multiple of four");
    bool bundle = bytes.size() >= kBundleTag.size() &&
                  std::memcmp(bytes.data(), kBundleTag.data(), kBundleTag.size()) == 0;
    if (!bundle) {
        messages.push_back(LUMRA_TRY(readMessage(bytes)));
        return {};
    }
    // Bounds the recursion. The outermost bundle has depth 0, so eight bundles may nest, at depths
    // 0 to 7, and a ninth is refused; a message inside the eighth is still read.
    if (depth >= kMaxOscNesting)
        return Failure("bundles nested deeper than " + std::to_string(kMaxOscNesting));
    Reader reader(bytes.subspan(kBundleTag.size()));
    LUMRA_TRY(reader.Word64());  // the time tag: every cue is carried out as it arrives
    // A bundle that ends after its time tag is valid and adds no messages.
    while (!reader.Empty()) {
        uint32_t size = LUMRA_TRY(reader.Word32());
        std::span<const uint8_t> element = LUMRA_TRY(reader.Bytes(size));
        LUMRA_TRY(readElement(element, depth + 1, messages));
    }
    return {};
}

}  // namespace

Result<std::vector<OscMessage>> ReadOscPacket(std::span<const uint8_t> packet) {
    std::vector<OscMessage> messages;
    LUMRA_TRY(readElement(packet, 0, messages));
    return messages;
}

}  // namespace lumra
