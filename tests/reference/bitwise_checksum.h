// The signature value computed the slow way, bit by bit for every byte, as a
// reference for the table-driven window_checksum. It shares no code with
// core/, so a slip in one cannot hide in the other.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint32_t bitwise_checksum(const unsigned char* data, size_t length) {
    uint16_t low = 0xFFFF;
    uint16_t high = 0xFFFF;
    for (size_t n = 0; n < length; n++) {
        uint16_t entry_low = (uint16_t)(data[n] ^ (low & 0xFF));
        uint16_t entry_high = 0;
        low = (uint16_t)((low >> 8) | ((high & 0xFF) << 8));
        high = (uint16_t)(high >> 8);
        for (int bit = 0; bit < 8; bit++) {
            bool carry = entry_low & 1;
            entry_low = (uint16_t)(entry_low >> 1);
            entry_high = (uint16_t)(entry_high >> 1);
            if (carry) {
                entry_low ^= 0x8320;
                entry_high ^= 0xEDB8;
            }
        }
        low ^= entry_low;
        high = (uint16_t)(high - entry_high);
    }
    return (uint32_t)(uint16_t)~low << 16 | (uint16_t)~high;
}
