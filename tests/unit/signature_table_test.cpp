#include "scanner/signature_table.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

struct Row {
    DWORD value;
    const char* name;
};

class FindSignature : public testing::TestWithParam<Row> {};

TEST_P(FindSignature, FindsTheRowOfItsValue) {
    const SignatureEntry* entry = find_signature(GetParam().value);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, GetParam().name);
    EXPECT_EQ(entry->value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Rows, FindSignature,
                         testing::Values(Row{0x099EF3FA, "BAT.Sys.602"},
                                         Row{0x43DE7196, "VBS.Links"},
                                         Row{0xCCBC8E62, "VBS.ILoveYou"}));

TEST(FindSignatureMiss, ValuesNoRowHoldsFindNothing) {
    // The all-zero window's value, and values one bit away from a row's.
    for (DWORD value : {0x9750A96Au, 0u, 0xFFFFFFFFu, 0xCCBC8E63u, 0x4CBC8E62u})
        EXPECT_EQ(find_signature(value), nullptr) << std::hex << value;
}

// A row added to the array but not to the count would never be found.
TEST(SignatureTable, CountCoversEveryRow) {
    EXPECT_EQ(signature_table.count, std::size(signature_table.rows));
    for (const SignatureEntry& entry : signature_table.rows)
        EXPECT_EQ(find_signature(entry.value), &entry) << entry.name;
}

} // namespace
