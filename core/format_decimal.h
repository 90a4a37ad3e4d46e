#pragma once

#include "kernel32.h"

// Bytes 10 to 19 are scratch for the digits, least significant first, so the
// area holds 20 bytes although the text needs at most 11.
typedef char DecimalText[20];

// Writes value in decimal, with no sign, fill or leading zeros, and a NUL.
void format_decimal(DecimalText& dest, DWORD value);
