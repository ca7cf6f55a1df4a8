#pragma once
// Integer parsing for option values and line points: 64-bit signed, optional sign, range-checked.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumra {

enum class IntForm {
    Prefixed,  // "0x"/"0X" hexadecimal, a leading "0" octal, otherwise decimal
    Decimal,   // decimal digits only
};

// The error says why a text is not an integer: "invalid syntax" or "value out of range".
Result<int64_t> ParseInt(std::string_view text, IntForm form);

// `parsing "<text>": <reason>`, the text quoted with backslash escapes.
std::string IntErrorText(std::string_view text, const Error& reason);

}  // namespace lumra
