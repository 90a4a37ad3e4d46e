// How the bytes of a name are shown to a reader, in the report and on the
// terminal alike. A scanned tree is written by whoever wrote its files, so
// its names are hostile: a control character would break the line it stands
// in or forge one, or give a terminal an escape.
#pragma once

#include "kernel32.h"

// Puts text's count bytes into out as they are shown, as many whole
// characters as fit room bytes, and returns the bytes put, never more than
// count. Each control character is shown as one '?': below 0x20 and 0x7F,
// and where the ANSI code page is UTF-8, U+0080 to U+009F, which a terminal
// that acts on 8-bit controls takes as escapes (U+009B is CSI). There every
// byte that begins or continues no character of UTF-8 is shown as '?' too,
// since to such a terminal a lone 0x9B is CSI itself. Windows names hold no
// control character; in another code page than UTF-8, the bytes from 0x80
// up are characters of their own.
int put_printable(char* out, int room, const char* text, int count);
