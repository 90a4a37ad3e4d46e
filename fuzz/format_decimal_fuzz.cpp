// format_decimal against the C library's formatting of the same value.
#include "core/format_decimal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size != 4)
        return 0;
    // data[3] is cast to DWORD so that shifting it by 24 cannot overflow an int: bytes 01 00 00 80
    // give 2147483649.
    DWORD value = data[0] | data[1] << 8 | data[2] << 16 | (DWORD)data[3] << 24;
    char expected[16];
    snprintf(expected, sizeof expected, "%u", value);

    DecimalText text;
    // Unwritten bytes stay 0x7F, so a missing terminator makes strcmp fail.
    memset(text, 0x7F, sizeof text);
    format_decimal(text, value);
    if (strcmp(text, expected) != 0)
        abort();
    return 0;
}
