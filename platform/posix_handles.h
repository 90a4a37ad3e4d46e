// The handles of the POSIX layer: slots in fixed static tables, since nothing
// may be allocated. A handle is the address of its slot, so it is never null
// and never INVALID_HANDLE_VALUE.
#pragma once

#include "../core/kernel32.h"

// A standard stream or an open file.
struct FileSlot {
    bool in_use;
    bool is_file; // a regular file opened by CreateFileA
    int fd;
    unsigned long long size;     // taken once, when the file is opened
    unsigned long long position; // where the next ReadFile starts
};

// The standard streams hold the first three slots for good.
constexpr int std_slot_count = 3;
constexpr int file_slot_count = std_slot_count + 8;
extern FileSlot file_slots[file_slot_count];

// The slot behind a handle of this table, or null.
FileSlot* file_slot(HANDLE handle);
