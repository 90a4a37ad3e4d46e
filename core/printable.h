// How a byte of a name is shown to a reader, in the report and on the
// terminal alike.
#pragma once

#include "kernel32.h"

// A control character in a name would break the line it stands in or forge
// one, or give a terminal an escape; it is shown as '?'. Windows names never
// hold one.
inline char printable(char c) {
    BYTE b = (BYTE)c;
    return (b < 0x20 || b == 0x7F) ? '?' : c;
}
