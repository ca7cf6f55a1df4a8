// Reading OSC packets into words: messages, bundles, and the packets that are refused.

#include "intake/osc.h"

#include <gtest/gtest.h>

#include <bit>

namespace lumra {
namespace {

using Bytes = std::vector<uint8_t>;

// An OSC string: the text, a NUL, padding to four bytes.
Bytes text(std::string_view value) {
    Bytes bytes(value.begin(), value.end());
    // Adding four before rounding down leaves room for at least one NUL even when the text already
    // fills whole words: six characters give (6 + 4) & ~3 = 8 bytes, and four characters give 8 as
    // well, not 4.
    bytes.resize((value.size() + 4) & ~size_t{3}, 0);
    return bytes;
}
Bytes be32(uint32_t value) {
    // Shifting puts the most significant byte first whatever the byte order of the host, so -10
    // becomes ff ff ff f6.
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
Bytes be64(uint64_t value) {
    Bytes bytes = be32(static_cast<uint32_t>(value >> 32));
    Bytes low = be32(static_cast<uint32_t>(value));
    bytes.insert(bytes.end(), low.begin(), low.end());
    return bytes;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes bundle(std::initializer_list<Bytes> elements) {
    // The eight bytes after the name are the time tag, where 1 is OSC's value for "immediately";
    // name and tag make a head of 16 bytes. Each element then follows its own size, so a finished
    // bundle can itself be an element.
    Bytes all = cat({text("#bundle"), be64(1)});
    for (const Bytes& element : elements)
        all = cat({all, be32(static_cast<uint32_t>(element.size())), element});
    return all;
}

struct PacketCase {
    std::string name;
    Bytes packet;
    std::vector<OscMessage> messages;
    // Empty means that the packet must be read and `messages` is compared; otherwise `messages` is
    // not looked at.
    std::string error;
};

std::vector<PacketCase> packetCases() {
    const Bytes hello = cat({text("/lumra"), text(",ss"), text("-t"), text("Hello")});
    const Bytes clear = cat({text("/lumra"), text(",s"), text("clear")});
    // The 'h' argument is 1 << 40 because reading only 32 bits of it would lose the value. In
    // ElementLongerThanBundle the size says 64, but only the 8 bytes of the address follow.
    // DeepBundles wraps `clear` in nine bundles, one more than its message allows.
    return {
        {.name = "Strings", .packet = hello, .messages = {{"/lumra", {"-t", "Hello"}}}},
        {.name = "NoArguments", .packet = text("/lumra"), .messages = {{"/lumra", {}}}},
        {.name = "NumbersAsDecimalText",
         .packet = cat({text("/lumra"), text(",sisfsdh"), text("-x"), be32(uint32_t(-10)),
                        text("-y"), be32(std::bit_cast<uint32_t>(2.5f)), text("-fs"),
                        be64(std::bit_cast<uint64_t>(64.0)), be64(uint64_t{1} << 40)}),
         .messages = {{"/lumra", {"-x", "-10", "-y", "2.5", "-fs", "64", "1099511627776"}}}},
        {.name = "BundleInOrder",
         .packet = bundle({hello, bundle({clear}), hello}),
         .messages = {{"/lumra", {"-t", "Hello"}},
                      {"/lumra", {"clear"}},
                      {"/lumra", {"-t", "Hello"}}}},
        {.name = "OtherAddressIsKept", .packet = text("/other"), .messages = {{"/other", {}}}},
        {.name = "Empty", .packet = {}, .error = "a string is not ended"},
        {.name = "UnpaddedString",
         .packet = {'/', 'l', 'u', 'm', 'r', 'a', 0},
         .error = "its size is not a multiple of four"},
        {.name = "TagsWithoutComma",
         .packet = cat({text("/lumra"), text("ss")}),
         .error = "the type tags do not start with ','"},
        {.name = "Blob",
         .packet = cat({text("/lumra"), text(",b"), be32(4), be32(0)}),
         .error = "an argument of type 'b' is not a word"},
        {.name = "MissingArgument",
         .packet = cat({text("/lumra"), text(",si"), text("-x")}),
         .error = "the packet ends inside a 32-bit argument"},
        {.name = "TrailingBytes",
         .packet = cat({text("/lumra"), text(",s"), text("a"), be32(0)}),
         .error = "bytes follow the last argument"},
        {.name = "ElementLongerThanBundle",
         .packet = cat({text("#bundle"), be64(1), be32(64), text("/lumra")}),
         .error = "a bundle element is longer than the bundle"},
        {.name = "DeepBundles",
         .packet = bundle({bundle(
             {bundle({bundle({bundle({bundle({bundle({bundle({bundle({clear})})})})})})})})}),
         .error = "bundles nested deeper than 8"},
    };
}

class OscPacketTest : public testing::TestWithParam<PacketCase> {};

TEST_P(OscPacketTest, ReadsOrRefuses) {
    Result<std::vector<OscMessage>> messages = ReadOscPacket(GetParam().packet);
    if (GetParam().error.empty()) {
        // ASSERT rather than EXPECT: on failure it leaves the test here, before `*messages` is
        // taken from a result that holds an error.
        ASSERT_TRUE(messages) << messages.error().text;
        EXPECT_EQ(*messages, GetParam().messages);
    } else {
        ASSERT_FALSE(messages);
        // The whole text is compared, so rewording a message in the reader means changing its case
        // here.
        EXPECT_EQ(messages.error().text, GetParam().error);
    }
}

// The case's name becomes part of the test's name, so names must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Packets, OscPacketTest, testing::ValuesIn(packetCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumra
