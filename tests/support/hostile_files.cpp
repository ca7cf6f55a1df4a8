/*
 * Builds short byte strings whose picture headers declare large sizes, and writes such strings to
 * disk. The builders return the bytes and touch no file; WriteBytes does that. Literals that hold
 * a NUL are given an explicit length, since they would otherwise end at the first one.
 */
#include "tests/support/hostile_files.h"

#include <cstdint>
#include <fstream>

namespace lumra::test {
namespace {

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string le16(uint32_t v) {
    return {char(v), char(v >> 8)};
}

}  // namespace

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are flushed
    // before the call returns.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string HugePng() {
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(65535) + be32(65535) +
           std::string("\x08\x06\x00\x00\x00", 5) + be32(0) + be32(0) + "IEND" + be32(0xAE426082);
}

std::string HugeGif() {
    return std::string("GIF89a") + le16(1) + le16(1) +
           std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) + "\x2c" + le16(0) + le16(0) + le16(60000) +
           le16(50000) + std::string("\0\2\2\x44\x01\0;", 7);
}

std::string JunkByteGif() {
    return std::string("GIF89a") + le16(1) + le16(1) +
           std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) + "J\x2c" + le16(0) + le16(0) + le16(8100) +
           le16(8000) + std::string("\0\2\2\x44\x01\0;", 7);
}

std::string HiddenFrameGif() {
    std::string inner =
        "\x2c" + le16(0) + le16(0) + le16(60000) + le16(50000) + std::string("\0\2\2\x44\x01\0", 6);
    // The inner bytes number 15, which is the length byte before them: a reader that skips by it
    // passes over the inner frame to the closing 0 and ';'.
    return std::string("GIF89a") + le16(1) + le16(1) +
           std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) + "\x2c" + le16(0) + le16(0) + le16(1) +
           le16(1) + std::string("\0\x0d", 2) + char(inner.size()) + inner + std::string("\0;", 2);
}

std::string HiddenFrameJpeg() {
    auto frame = [](uint32_t w, uint32_t h) {
        return std::string("\xff\xc0\0\x0b\x08", 5) + char(h >> 8) + char(h) + char(w >> 8) +
               char(w) + std::string("\x01\x01\x11\0", 4);
    };
    // After the pair, 0x00 0x17 reads as a length of 23 to a reader that skips by it: it lands
    // inside the APP1 segment, on the small frame header.
    std::string app1 = std::string(4, '\0') + frame(8, 8) + std::string(13, '\0');
    // The length 0x00 0x17 stands at offset 4, so a skip of 23 ends at 27: 6 opening bytes, 13 of
    // the large frame, 4 of APP1 marker and length, 4 zeros, then the small frame.
    return std::string("\xff\xd8\xff\x00\x00\x17", 6) + frame(9000, 9000) + "\xff\xe1" + char(0) +
           char(app1.size() + 2) + app1 + std::string("\xff\xda\0\x08\x01\x01\0\0\x3f\0", 10) +
           std::string(100, '\0') + "\xff\xd9";
}

std::string HashAfterWidthPpm() {
    // 27000 bytes are 9000 x 1 x 3, the pixels of the small reading; 9000 x 9000 would need
    // 243000000.
    return std::string("P6 9000#9000 255\n1\n") + std::string(27000, '\0');
}

std::string HugeSvg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60000\" height=\"60000\">"
           "<rect width=\"60000\" height=\"60000\" fill=\"red\"/></svg>";
}

}  // namespace lumra::test
