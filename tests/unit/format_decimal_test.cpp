/*
 * Checks two decimal writers: format_decimal fills a DecimalText with a DWORD's digits and a
 * closing NUL, and MessageLine::put_decimal puts an unsigned 64-bit value's digits into a line's
 * text and length. The cases run from one digit to the largest 32-bit and 64-bit values.
 */
#include "core/format_decimal.h"
#include "core/message_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

struct Case {
    DWORD value;
    const char* text;
};

class FormatDecimal : public testing::TestWithParam<Case> {};

TEST_P(FormatDecimal, WritesDigitsAndNul) {
    DecimalText dest;
    // Filling with 'x' first makes a missing NUL show in EXPECT_STREQ.
    std::memset(dest, 'x', sizeof dest);
    format_decimal(dest, GetParam().value);
    EXPECT_STREQ(dest, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, FormatDecimal,
                         testing::Values(Case{0, "0"}, Case{7, "7"}, Case{10, "10"},
                                         Case{305, "305"}, Case{1000000000, "1000000000"},
                                         Case{2538645866u, "2538645866"},
                                         Case{4294967295u, "4294967295"}));

TEST(FormatDecimal, ReusedAreaHoldsOnlyTheNewText) {
    DecimalText dest;
    format_decimal(dest, 4294967295u);
    // Two digits after ten: the NUL must follow "42" at once, or the old digits' tail would stay.
    format_decimal(dest, 42);
    EXPECT_STREQ(dest, "42");
}

// The count of bytes that went out may pass 32 bits, which a 32-bit
// program divides in pieces.
TEST(MessageDecimal, WritesEveryWidth) {
    const std::pair<unsigned long long, std::string> cases[] = {
        {0, "0"},
        {4294967295ull, "4294967295"},
        {4294967296ull, "4294967296"},
        {10000000000000000000ull, "10000000000000000000"},
        {18446744073709551615ull, "18446744073709551615"},
    };
    for (const auto& [value, text] : cases) {
        // A fresh line for each value, read through its length rather than a NUL.
        MessageLine line{};
        line.put_decimal(value);
        EXPECT_EQ(std::string(line.text, line.length), text);
    }
}

} // namespace
