#include "scanner/signature_table.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The rows' values and names are the samples' own, checked where the
// scanner finds the samples themselves (tests/reference/known_samples.py);
// here, only the lookup. A row added to the array but not to the count
// would never be found.
TEST(SignatureTable, FindsEachRowByItsValue) {
    EXPECT_EQ(signature_table.count, std::size(signature_table.rows));
    for (const SignatureEntry& entry : signature_table.rows)
        EXPECT_EQ(find_signature(entry.value), &entry) << entry.name;
}

bool is_a_row(DWORD value) {
    for (const SignatureEntry& entry : signature_table.rows)
        if (entry.value == value)
            return true;
    return false;
}

// The all-zero window's value, the extremes, and every value one bit away
// from a row's: a lookup that compared only some bits would find one.
TEST(SignatureTable, ValuesNoRowHoldsFindNothing) {
    for (DWORD value : {0x9750A96Au, 0u, 0xFFFFFFFFu})
        EXPECT_EQ(find_signature(value), nullptr) << std::hex << value;
    for (const SignatureEntry& entry : signature_table.rows)
        for (int bit = 0; bit < 32; bit++) {
            DWORD value = entry.value ^ (DWORD)1 << bit;
            if (!is_a_row(value)) {
                EXPECT_EQ(find_signature(value), nullptr) << std::hex << value;
            }
        }
}

} // namespace
