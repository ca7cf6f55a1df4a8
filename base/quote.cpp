#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include "base/printable.h"

namespace lumra {
namespace {

// Decodes one UTF-8 sequence at the start of `s`; returns its length, or 0 when the bytes are
// not a valid, shortest-form encoding of a scalar value.
size_t decodeRune(std::string_view s, char32_t& rune) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t b0 = byte(0);
    if (b0 < 0x80) {
        rune = b0;
        return 1;
    }
    size_t length;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, rune = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, rune = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        rune = (rune << 6) | (byte(i) & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
    return length;
}

void appendHex(std::string& out, const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    out += buffer;
}

}  // namespace

std::string Quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        char32_t rune;
        size_t length = decodeRune(text, rune);
        if (length == 0) {
            appendHex(out, "\\x%02x", static_cast<uint8_t>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        if (rune == '"' || rune == '\\') {
            out += '\\';
            out += static_cast<char>(rune);
        } else if (IsPrintable(rune)) {
            out.append(text.substr(0, length));
        } else {
            switch (rune) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (rune < 0x80) {
                        appendHex(out, "\\x%02x", rune);
                    } else if (rune < 0x10000) {
                        appendHex(out, "\\u%04x", rune);
                    } else {
                        appendHex(out, "\\U%08x", rune);
                    }
            }
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

bool HasControls(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == 0xC2) return true;
    }
    return false;
}

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                escaped += "\\u00";
                escaped += kHex[next >> 4];
                escaped += kHex[next & 0xF];
                ++i;
                continue;
            }
        }
        if (byte >= 0x20 && byte != 0x7F) {
            escaped += text[i];
            continue;
        }
        switch (byte) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                escaped += "\\x";
                escaped += kHex[byte >> 4];
                escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

}  // namespace lumra
