// What a directory search knows that CreateFileA can use: the entry it last
// handed out, its directory's descriptor and its type from the listing.
#pragma once

#include "../core/kernel32.h"

// The entry that the last FindFirstFileA or FindNextFileA handed out, while
// its search still holds its directory open.
struct ListedEntry {
    int directory;      // the directory's descriptor, for openat
    const char* name;   // the POSIX name, as listed
    unsigned char type; // DT_* from the listing, linked_file or linked_folder; a link or
                        // DT_UNKNOWN after a failed stat stays DT_LNK or
                        // DT_UNKNOWN
    unsigned batch;     // the batch of entries read that holds name
};

// The type of a listed link that a stat found to lead to a regular file: no
// DT_* value, so that nothing takes it for a file the listing called
// regular, which opens without following a link.
constexpr unsigned char linked_file = 0xFF;

// The type of a listed link that a stat found to lead to a folder, which the
// search reports as a folder that is a link.
constexpr unsigned char linked_folder = 0xFE;

// The listed entry that path names, as check_file builds it from the search
// pattern and the entry's name; null for any other path.
const ListedEntry* listed_entry(LPCSTR path);

// True while entry, a copy of what listed_entry gave, still names what was
// listed: its search is open and has read no batch of entries after the one
// that holds its name, so that its directory's descriptor and its name are
// still in place. A number reused by another descriptor, or a name
// overwritten, then never leads to another file.
bool still_listed(const ListedEntry& entry);
