// The one way a number is written in decimal, for the programs and the
// layer alike, which links no part of core/ but its headers.
#pragma once

// Puts value's decimal digits, the most significant first, with no sign,
// fill or leading zeros, into digits, and returns their count (1 to 20).
// A 32-bit program built without the C runtime has no 64-bit division, so
// value is divided by ten in pieces that 32 bits hold: its high half, then
// the rest with each 16 bits of its low half in turn.
inline int decimal_digits(unsigned long long value, char (&digits)[20]) {
    char reversed[20];
    int count = 0;
    do {
        unsigned high = (unsigned)(value >> 32);
        unsigned low = (unsigned)value;
        unsigned upper = (high % 10) << 16 | low >> 16;
        unsigned lower = (upper % 10) << 16 | (low & 0xFFFF);
        value = (unsigned long long)(high / 10) << 32 | (upper / 10) << 16 | lower / 10;
        reversed[count++] = (char)('0' + lower % 10);
    } while (value != 0);
    for (int n = 0; n < count; n++)
        digits[n] = reversed[count - 1 - n];
    return count;
}
