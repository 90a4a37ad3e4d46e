// The handles of the POSIX layer: slots in fixed static tables, since nothing
// may be allocated. A handle is the address of its slot, so it is never null
// and never INVALID_HANDLE_VALUE. The tables: the files' and the standard
// streams' (posix_handles.cpp), the identities' (posix_identity.cpp) and the
// searches' (posix_find.cpp).
#pragma once

#include "../core/kernel32.h"

// The slot of table behind handle while it is in use; null for a free slot
// or a handle of another table.
template <typename Slot, int count> Slot* slot_behind(Slot (&table)[count], HANDLE handle) {
    for (Slot& slot : table)
        if (handle == &slot)
            return slot.in_use ? &slot : nullptr;
    return nullptr;
}

// The first slot of table from first on that is not in use; null when all
// are taken.
template <typename Slot, int count> Slot* free_slot(Slot (&table)[count], int first = 0) {
    for (int n = first; n < count; n++)
        if (!table[n].in_use)
            return &table[n];
    return nullptr;
}

// A standard stream or an open file.
struct FileSlot {
    bool in_use;
    bool is_file;     // a regular file opened by CreateFileA
    bool is_terminal; // a standard stream on a terminal, which is the console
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

// What CreateFileA gives when no access is asked for: a handle that holds a
// file's identity, all that GetFileInformationByHandle needs, and no
// descriptor. INVALID_HANDLE_VALUE when the path does not lead to a file, or
// leads to a directory without FILE_FLAG_BACKUP_SEMANTICS in flags.
HANDLE open_identity(LPCSTR path, DWORD flags);

// True when handle was an identity, which it no longer is.
bool close_identity(HANDLE handle);
