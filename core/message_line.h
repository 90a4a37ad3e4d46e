// One line of a message on standard error, built in place before it is
// written in one write, so that another writer's bytes never land inside it.
// What does not fit is dropped, keeping room for the line end.
#pragma once

#include "decimal_digits.h"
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

    void put_decimal(unsigned long long value) {
        char digits[20];
        put(digits, (unsigned)decimal_digits(value, digits));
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
