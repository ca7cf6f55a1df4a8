#include "base/quote.h"

#include <gtest/gtest.h>

namespace lumra {
namespace {

struct QuoteCase {
    std::string in;
    std::string want;
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Escapes) {
    EXPECT_EQ(Quote(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::ValuesIn(std::vector<QuoteCase>{
        {.in = "", .want = R"("")"},
        {.in = "storm", .want = R"("storm")"},
        {.in = "a\"b\\c", .want = R"("a\"b\\c")"},
        {.in = "tab\there\nnl", .want = R"("tab\there\nnl")"},
        {.in = std::string("nul\0x", 5), .want = R"("nul\x00x")"},
        {.in = "\x7f", .want = R"("\x7f")"},
        {.in = "Act II \xe2\x80\x94 \xc3\xa9", .want = "\"Act II \xe2\x80\x94 \xc3\xa9\""},
        {.in = "\xff\xfe", .want = R"("\xff\xfe")"},
        {.in = "\xc2\x85", .want = R"("\u0085")"},
        {.in = "a\xc2\xa0"
               "b",
         .want = R"("a\u00a0b")"},                                  // no-break space
        {.in = "\xe2\x80\x8b", .want = R"("\u200b")"},              // zero-width space
        {.in = "abc\xe2\x80\xaexyz", .want = R"("abc\u202exyz")"},  // right-to-left override
        {.in = "\xe2\x80", .want = R"("\xe2\x80")"},                // cut sequence
        {.in = "\xc0\xaf", .want = R"("\xc0\xaf")"},                // overlong
    }));

}  // namespace
}  // namespace lumra
