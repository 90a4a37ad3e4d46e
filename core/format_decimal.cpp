/*
 * Writes a DWORD as NUL-terminated decimal text through decimal_digits.
 */
#include "format_decimal.h"
#include "decimal_digits.h"

void format_decimal(DecimalText& dest, DWORD value) {
    dest[decimal_digits(value, dest)] = '\0';
}
