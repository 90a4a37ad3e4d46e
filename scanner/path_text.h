// Paths are built in place in fixed areas of MAX_PATH bytes, so every piece
// is copied by hand with its length known.
#pragma once

#include "../core/kernel32.h"

typedef char PathText[MAX_PATH];

// The longest path that fits a PathText with its NUL.
constexpr int max_path_length = MAX_PATH - 1;

// What a directory's path gets to become its search pattern.
constexpr char search_suffix[] = "*.*";
constexpr int search_suffix_length = sizeof search_suffix - 1;

// Copies count bytes to dest and returns the end of the copy.
inline char* append_text(char* dest, const char* text, int count) {
    for (int n = 0; n < count; n++)
        dest[n] = text[n];
    return dest + count;
}
