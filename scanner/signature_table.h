// The known samples, compiled into the scanner.
#pragma once

#include "../core/kernel32.h"

struct SignatureEntry {
    char name[20]; // NUL-filled, at most 19 characters
    DWORD value;   // the signature value that sigtool prints for the sample
};

struct SignatureTable {
    DWORD count;
    SignatureEntry rows[3];
};

extern const SignatureTable signature_table;

// The first row holding value, or null.
const SignatureEntry* find_signature(DWORD value);
