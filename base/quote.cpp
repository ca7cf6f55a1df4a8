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

namespace {

// Characters a terminal or a viewer may obey rather than show, beyond C0 and DEL: the C1 controls
// (some terminals take U+009B as the start of an escape sequence), the marks and embeddings that
// reorder text in a viewer (a log line could then read other than it is), and the line and
// paragraph separators that some viewers break lines at.
bool obeyed(char32_t rune) {
    return (rune >= 0x80 && rune <= 0x9F) || rune == 0x061C || rune == 0x200E || rune == 0x200F ||
           (rune >= 0x2028 && rune <= 0x202E) || (rune >= 0x2066 && rune <= 0x2069);
}

// The length of the first character of `text` (never 0) and whether EscapeControls writes it
// as an escape: controls, the characters `obeyed` names, and a byte that starts no valid UTF-8
// sequence (then of length 1).
size_t nextCharacter(std::string_view text, bool& escaped, char32_t& rune) {
    auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
        rune = byte;
        escaped = byte < 0x20 || byte == 0x7F;
        return 1;
    }
    size_t length = decodeRune(text, rune);
    if (length == 0) {
        rune = byte;
        escaped = true;
        return 1;
    }
    escaped = obeyed(rune);
    return length;
}

}  // namespace

bool HasControls(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {  // the usual case, without decoding
            ++i;
            continue;
        }
        bool escaped;
        char32_t rune;
        i += nextCharacter(text.substr(i), escaped, rune);
        if (escaped) return true;
    }
    return false;
}

std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    while (!text.empty()) {
        bool escape;
        char32_t rune;
        size_t length = nextCharacter(text, escape, rune);
        if (!escape) {
            escaped.append(text.substr(0, length));
        } else if (rune == '\n') {
            escaped += "\\n";
        } else if (rune == '\r') {
            escaped += "\\r";
        } else if (rune == '\t') {
            escaped += "\\t";
        } else if (length == 1) {  // C0, DEL, or a byte that is not UTF-8
            escaped += "\\x";
            escaped += kHex[rune >> 4];
            escaped += kHex[rune & 0xF];
        } else {
            escaped += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) escaped += kHex[(rune >> shift) & 0xF];
        }
        text.remove_prefix(length);
    }
    return escaped;
}

}  // namespace lumra
