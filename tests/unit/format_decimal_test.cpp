#include "core/format_decimal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    DWORD value;
    const char* text;
};

class FormatDecimal : public testing::TestWithParam<Case> {};

TEST_P(FormatDecimal, WritesDigitsAndNul) {
    DecimalText dest;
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
    format_decimal(dest, 42);
    EXPECT_STREQ(dest, "42");
}

} // namespace
