#include "scanner/signature_table.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(SignatureTable, RowsAreNulFilled) {
    for (DWORD row = 0; row < signature_table.count; row++) {
        const SignatureEntry& entry = signature_table.rows[row];
        std::string name(entry.name);
        ASSERT_LE(name.size(), 19u);
        for (size_t n = name.size(); n < sizeof entry.name; n++)
            EXPECT_EQ(entry.name[n], '\0') << name;
    }
}

} // namespace
