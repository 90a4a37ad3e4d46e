#include "core/window_checksum.h"
#include "tests/reference/bitwise_checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

DWORD value_of(const void* data, DWORD length) {
    BYTE result[4];
    window_checksum(result, data, length);
    return (DWORD)result[0] | (DWORD)result[1] << 8 | (DWORD)result[2] << 16 |
           (DWORD)result[3] << 24;
}

DWORD reference_value(const std::vector<BYTE>& data) {
    return bitwise_checksum(data.data(), data.size());
}

struct Vector {
    std::string data;
    DWORD value;
};

class ChecksumVector : public testing::TestWithParam<Vector> {};

TEST_P(ChecksumVector, GivesItsValue) {
    const Vector& v = GetParam();
    EXPECT_EQ(value_of(v.data.data(), (DWORD)v.data.size()), v.value);
}

INSTANTIATE_TEST_SUITE_P(Known, ChecksumVector,
                         testing::Values(Vector{"a", 0x1E4316B7}, Vector{"abc", 0x908A1BCC},
                                         Vector{"123456789", 0x118E43FD},
                                         Vector{std::string(75, '\0'), 0x9750A96A}));

TEST(WindowChecksum, StoresLittleEndianAfterTheLastByte) {
    const BYTE a[] = {'a'};
    BYTE result[4];
    window_checksum(result, a, 1);
    EXPECT_EQ(std::vector<BYTE>(result, result + 4), (std::vector<BYTE>{0xB7, 0x16, 0x43, 0x1E}));
}

TEST(WindowChecksum, ResultOverTheDataEqualsResultElsewhere) {
    std::mt19937 random(75);
    for (int round = 0; round < 50; round++) {
        BYTE window[75];
        for (BYTE& b : window)
            b = (BYTE)random();
        BYTE elsewhere[4];
        window_checksum(elsewhere, window, sizeof window);
        window_checksum(window, window, sizeof window);
        EXPECT_EQ(std::memcmp(window, elsewhere, 4), 0);
    }
}

struct Pair {
    unsigned index;
    unsigned short low, high;
};

class KnownPair : public testing::TestWithParam<Pair> {};

TEST_P(KnownPair, IsBuiltBitByBit) {
    const Pair& p = GetParam();
    ChecksumPair pair = checksum_pair(p.index);
    EXPECT_EQ(pair.low, p.low);
    EXPECT_EQ(pair.high, p.high);
}

INSTANTIATE_TEST_SUITE_P(Known, KnownPair,
                         testing::Values(Pair{0x00, 0x0000, 0x0000}, Pair{0x01, 0x4096, 0x7707},
                                         Pair{0x80, 0x8320, 0xEDB8}, Pair{0xFF, 0x3F8D, 0x2D02}));

TEST(WindowChecksum, EveryByteValueMatchesTheReference) {
    // Single bytes reach every pair; runs of one byte carry each through the
    // register.
    for (unsigned b = 0; b < 256; b++) {
        std::vector<BYTE> one{(BYTE)b}, run(75, (BYTE)b);
        EXPECT_EQ(value_of(one.data(), 1), reference_value(one)) << "byte " << b;
        EXPECT_EQ(value_of(run.data(), 75), reference_value(run)) << "byte " << b;
    }
}

TEST(WindowChecksum, RandomDataMatchesTheReference) {
    std::mt19937 random(150);
    for (int round = 0; round < 2000; round++) {
        std::vector<BYTE> data(1 + random() % 200);
        for (BYTE& b : data)
            b = (BYTE)random();
        ASSERT_EQ(value_of(data.data(), (DWORD)data.size()), reference_value(data))
            << "length " << data.size();
    }
}

} // namespace
