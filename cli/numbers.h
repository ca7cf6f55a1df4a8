#pragma once
// Integer parsing for option values and line points: 64-bit signed, optional sign, range-checked.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumra {

enum class IntForm {
    Prefixed,  // "0x"/"0X" hexadecimal, a leading "0" octal, otherwise decimal
    Decimal,   // decimal digits only
};

// Why a text is not an integer: "invalid syntax" or "value out of range".
struct IntError {
    std::string_view reason;
};

std::expected<int64_t, IntError> ParseInt(std::string_view text, IntForm form);

// `parsing "<text>": <reason>`, the text quoted with backslash escapes.
std::string IntErrorText(std::string_view text, IntError error);

}  // namespace lumra
