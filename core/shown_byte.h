// A byte as a C string would write it, so that a name or a value in a
// message forges no line and gives a terminal no escape, and a '\r' that an
// editor left at the end of a setting can be seen.
#pragma once

// The bytes that stand for c, at most 4, in shown; returns their count.
inline int show_byte(unsigned char c, char shown[4]) {
    static const char named[] = "\n\r\t\\'";
    static const char letters[] = "nrt\\'";
    static const char hex[] = "0123456789abcdef";
    for (int n = 0; named[n] != '\0'; n++)
        if (c == (unsigned char)named[n]) {
            shown[0] = '\\';
            shown[1] = letters[n];
            return 2;
        }
    if (c >= 0x20 && c < 0x7f) {
        shown[0] = (char)c;
        return 1;
    }
    shown[0] = '\\';
    shown[1] = 'x';
    shown[2] = hex[c >> 4];
    shown[3] = hex[c & 15];
    return 4;
}
