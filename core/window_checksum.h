// The signature value: a 32-bit checksum over a file's signature window,
// built like a reflected CRC-32 but with its own arithmetic, so no library
// CRC can stand in for it.
#pragma once

#include "kernel32.h"

struct ChecksumPair {
    unsigned short low;
    unsigned short high;
};

// The pair that a byte's index contributes, built bit by bit. The high half
// never carries a bit into the low half.
constexpr ChecksumPair checksum_pair(unsigned index) {
    unsigned short low = (unsigned short)index;
    unsigned short high = 0;
    for (int bit = 0; bit < 8; bit++) {
        bool carry = low & 1;
        low = (unsigned short)(low >> 1);
        high = (unsigned short)(high >> 1);
        if (carry) {
            low ^= 0x8320;
            high ^= 0xEDB8;
        }
    }
    return {low, high};
}

// Stores the value of length bytes (at least 1) at result as four
// little-endian bytes, only after the last byte is consumed, so result may
// point into data.
void window_checksum(void* result, const void* data, DWORD length);
