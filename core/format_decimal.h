#pragma once

#include "kernel32.h"

// The text needs at most 11 bytes; the area has the 20 that
// decimal_digits.h may fill for any number.
typedef char DecimalText[20];

// Writes value in decimal, with no sign, fill or leading zeros, and a NUL.
void format_decimal(DecimalText& dest, DWORD value);
