#include "core/window_checksum.h"

#include <gtest/gtest.h>

TEST(WindowChecksum, Placeholder) {
    EXPECT_EQ(checksum_pair(0x80).low, 0x8320);
}
