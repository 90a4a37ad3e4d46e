// One line of a message on standard error, built in place before it is
// written in one write, so that another writer's bytes never land inside it.
// What does not fit is dropped, keeping room for the line end.
#pragma once

#include "kernel32.h"
#include "shown_byte.h"

struct MessageLine {
    char text[512];
    unsigned length;

    void put(const char* bytes, unsigned count) {
        for (unsigned n = 0; n < count && length < sizeof text - 1; n++)
            text[length++] = bytes[n];
    }

    void put_text(const char* words) {
        put(words, (unsigned)lstrlenA(words));
    }

    // A 32-bit program built without the C runtime has no 64-bit division,
    // so value is divided by ten in pieces that 32 bits hold: its high
    // half, then the rest with each 16 bits of its low half in turn.
    static unsigned divide_by_ten(unsigned long long* value) {
        unsigned high = (unsigned)(*value >> 32);
        unsigned low = (unsigned)*value;
        unsigned rest = high % 10;
        unsigned upper = rest << 16 | low >> 16;
        unsigned lower = (upper % 10) << 16 | (low & 0xFFFF);
        *value = (unsigned long long)(high / 10) << 32 | (upper / 10) << 16 | lower / 10;
        return lower % 10;
    }

    void put_decimal(unsigned long long value) {
        char digits[20];
        unsigned count = 0;
        do
            digits[count++] = (char)('0' + divide_by_ten(&value));
        while (value != 0);
        while (count > 0)
            put(&digits[--count], 1);
    }

    // Puts bytes as a C string would write them (shown_byte.h), as many as
    // fit room; false when the rest did not fit, so that the caller can
    // mark the cut.
    bool put_shown(const char* bytes, unsigned room) {
        unsigned used = 0;
        for (; *bytes != '\0'; bytes++) {
            char shown[4];
            unsigned size = (unsigned)show_byte((unsigned char)*bytes, shown);
            if (used + size > room)
                return false;
            put(shown, size);
            used += size;
        }
        return true;
    }

    void end_line() {
        text[length++] = '\n';
    }
};
