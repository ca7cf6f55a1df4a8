/*
 * Checks that ParseInt turns a text into a 64-bit integer or fails with one of two reasons, bad
 * syntax or a value out of range. One table covers both forms, the one that reads base prefixes
 * and the one that is decimal throughout, and a separate test covers how IntErrorText words a
 * failure.
 */
#include "cli/numbers.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumra {
namespace {

struct Number {
    std::string text;
    IntForm form;
    std::optional<int64_t> value;  // none: `reason`
    std::string reason = {};
};

class IntegerText : public testing::TestWithParam<Number> {};

TEST_P(IntegerText, ParsesOrSaysWhy) {
    const Number& number = GetParam();
    auto parsed = ParseInt(number.text, number.form);
    // Asks whether a value is present, not whether it is non-zero, so the row for "0" still takes
    // this branch.
    if (number.value) {
        ASSERT_TRUE(parsed) << parsed.error().text;
        EXPECT_EQ(*parsed, *number.value);
    } else {
        ASSERT_FALSE(parsed) << *parsed;
        EXPECT_EQ(parsed.error().text, number.reason);
    }
}

constexpr IntForm P = IntForm::Prefixed;
constexpr IntForm D = IntForm::Decimal;
// These two strings must stay above `numbers`. Variables in one file are initialized from top to
// bottom, and the table copies the strings while it is being built.
const std::string syntax = "invalid syntax";
const std::string range = "value out of range";

// The form decides the base: "010" is 8 when prefixed and 10 when decimal. The sign decides the
// limit: "0x8000000000000000" is out of range, while the same digits after a minus give INT64_MIN.
// The octal row has 21 sevens, which is 63 one bits and so INT64_MAX. Bad syntax wins over range:
// "99999999999999999999x" is too large as well, yet it is reported as a syntax error.
const Number numbers[] = {
    {.text = "0", .form = P, .value = 0},
    {.text = "-10", .form = P, .value = -10},
    {.text = "+10", .form = P, .value = 10},
    {.text = "0x10", .form = P, .value = 16},
    {.text = "0XfF", .form = P, .value = 255},
    {.text = "-0x10", .form = P, .value = -16},
    {.text = "010", .form = P, .value = 8},
    {.text = "-010", .form = P, .value = -8},
    {.text = "00", .form = P, .value = 0},
    {.text = "9223372036854775807", .form = P, .value = INT64_MAX},
    {.text = "-9223372036854775808", .form = P, .value = INT64_MIN},
    {.text = "0x7fffffffffffffff", .form = P, .value = INT64_MAX},
    {.text = "-0x8000000000000000", .form = P, .value = INT64_MIN},
    {.text = "0777777777777777777777", .form = P, .value = INT64_MAX},
    {.text = "9223372036854775808", .form = P, .value = {}, .reason = range},
    {.text = "-9223372036854775809", .form = P, .value = {}, .reason = range},
    {.text = "0x8000000000000000", .form = P, .value = {}, .reason = range},
    {.text = "99999999999999999999999999", .form = P, .value = {}, .reason = range},
    {.text = "", .form = P, .value = {}, .reason = syntax},
    {.text = "-", .form = P, .value = {}, .reason = syntax},
    {.text = "0x", .form = P, .value = {}, .reason = syntax},
    {.text = "08", .form = P, .value = {}, .reason = syntax},
    {.text = "0b1", .form = P, .value = {}, .reason = syntax},
    {.text = "0o7", .form = P, .value = {}, .reason = syntax},
    {.text = "1_000", .form = P, .value = {}, .reason = syntax},
    {.text = " 1", .form = P, .value = {}, .reason = syntax},
    {.text = "1 ", .form = P, .value = {}, .reason = syntax},
    {.text = "--1", .form = P, .value = {}, .reason = syntax},
    {.text = "0x-1", .form = P, .value = {}, .reason = syntax},
    {.text = "99999999999999999999x", .form = P, .value = {}, .reason = syntax},
    {.text = "010", .form = D, .value = 10},
    {.text = "-5", .form = D, .value = -5},
    {.text = "+6", .form = D, .value = 6},
    {.text = "0x1", .form = D, .value = {}, .reason = syntax},
    {.text = "ff", .form = D, .value = {}, .reason = syntax},
    {.text = " 2", .form = D, .value = {}, .reason = syntax},
    {.text = "9223372036854775808", .form = D, .value = {}, .reason = range},
};
INSTANTIATE_TEST_SUITE_P(Numbers, IntegerText, testing::ValuesIn(numbers));

// The table's cases are registered under "Numbers/IntegerText", so this plain test can share the
// suite name without a clash.
TEST(IntegerText, ErrorTextQuotesTheText) {
    EXPECT_EQ(IntErrorText("a\"b\n", Error{"invalid syntax"}),
              "parsing \"a\\\"b\\n\": invalid syntax");
}

}  // namespace
}  // namespace lumra
