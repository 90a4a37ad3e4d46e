// What a directory search knows that CreateFileA can use: the entry it last
// handed out, its directory's descriptor and its type from the listing.
#pragma once

#include "../core/kernel32.h"

// The entry that the last FindFirstFileA or FindNextFileA handed out, while
// its search still holds its directory open.
struct ListedEntry {
    int directory;      // the directory's descriptor, for openat
    const char* name;   // the POSIX name, as listed
    unsigned char type; // DT_* from the listing, or linked_file; a link or
                        // DT_UNKNOWN after a failed stat stays DT_LNK or
                        // DT_UNKNOWN
};

// The type of a listed link that a stat found to lead to a regular file: no
// DT_* value, so that nothing takes it for a file the listing called
// regular, which opens without following a link.
constexpr unsigned char linked_file = 0xFF;

// The listed entry that path names, as check_file builds it from the search
// pattern and the entry's name; null for any other path.
const ListedEntry* listed_entry(LPCSTR path);
