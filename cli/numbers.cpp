/*
 * Turns option values and line points into 64-bit integers. ParseInt strips the sign and any base
 * prefix, gathers the digits as an unsigned magnitude and applies the sign last. On failure it
 * gives one of two fixed reasons, to which IntErrorText adds the quoted input.
 */
#include "cli/numbers.h"

#include <limits>

#include "base/hex.h"
#include "base/quote.h"

namespace lumra {
namespace {

constexpr const char* invalidSyntax = "invalid syntax";
constexpr const char* outOfRange = "value out of range";

}  // namespace

Result<int64_t> ParseInt(std::string_view text, IntForm form) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // The prefix comes after the sign, so `-0x10` is -16. A lone `0` stays decimal, `010` is 8,
    // and `08` fails on its second digit.
    if (form == IntForm::Prefixed) {
        if (text.starts_with("0x") || text.starts_with("0X")) {
            base = 16;
            text.remove_prefix(2);
        } else if (text.size() > 1 && text[0] == '0') {
            base = 8;
            text.remove_prefix(1);
        }
    }
    if (text.empty()) return Failure(invalidSyntax);

    // Every digit is checked, so a bad character wins over an overflow before it.
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        int value = HexDigitValue(c);
        if (value < 0 || static_cast<unsigned>(value) >= base)
            return Failure(invalidSyntax);
        unsigned digit = static_cast<unsigned>(value);
        // Tests the step before taking it: in base 10, 1844674407370955161 can still take a 5 but
        // not a 6.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base)
            overflow = true;
        else
            magnitude = magnitude * base + digit;
    }
    uint64_t limit = uint64_t{1} << 63;  // |INT64_MIN|
    if (!negative) limit -= 1;
    if (overflow || magnitude > limit) return Failure(outOfRange);
    // Two's complement: negating the magnitude as unsigned also gives INT64_MIN right.
    return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

std::string IntErrorText(std::string_view text, const Error& reason) {
    return "parsing " + Quote(text) + ": " + reason.text;
}

}  // namespace lumra
