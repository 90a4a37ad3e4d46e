#include "printable.h"

// Whether names are UTF-8, asked once: -1 until then.
static int names_are_utf8 = -1;

static bool is_control_byte(BYTE b) {
    return b < 0x20 || b == 0x7F;
}

// The bytes of the UTF-8 character that begins text, of at most count
// bytes, and whether it is shown as '?': a control character, or a byte
// that begins no whole character, which is taken alone.
static int utf8_character(const BYTE* text, int count, bool* hidden) {
    BYTE lead = text[0];
    int length = 0;
    // The range of the second byte, narrower after some leads: no longer
    // form than needed, no surrogate, nothing past U+10FFFF.
    BYTE low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    bool whole = length != 0 && length <= count && text[1] >= low && text[1] <= high;
    for (int n = 2; whole && n < length; n++)
        whole = (text[n] & 0xC0) == 0x80;
    if (!whole) {
        *hidden = true;
        return 1;
    }
    // U+0080 to U+009F.
    *hidden = lead == 0xC2 && text[1] <= 0x9F;
    return length;
}

int put_printable(char* out, int room, const char* text, int count) {
    if (names_are_utf8 < 0)
        names_are_utf8 = GetACP() == CP_UTF8;
    const BYTE* bytes = (const BYTE*)text;
    int put = 0;
    for (int n = 0; n < count;) {
        BYTE b = bytes[n];
        bool hidden = is_control_byte(b);
        int length = 1;
        if (b >= 0x80 && names_are_utf8)
            length = utf8_character(bytes + n, count - n, &hidden);
        int shown = hidden ? 1 : length;
        if (put + shown > room)
            break;
        if (hidden)
            out[put++] = '?';
        else
            for (int m = 0; m < length; m++)
                out[put++] = text[n + m];
        n += length;
    }
    return put;
}
