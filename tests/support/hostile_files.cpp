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

std::string HugeSvg() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60000\" height=\"60000\">"
           "<rect width=\"60000\" height=\"60000\" fill=\"red\"/></svg>";
}

}  // namespace lumra::test
