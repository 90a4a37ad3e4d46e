#include "format_decimal.h"

void format_decimal(DecimalText& dest, DWORD value) {
    const int scratch = 10;
    int count = 0;
    do {
        dest[scratch + count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int n = 0; n < count; n++)
        dest[n] = dest[scratch + count - 1 - n];
    dest[count] = '\0';
}
