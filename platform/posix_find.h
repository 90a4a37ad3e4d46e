// What a directory search knows that CreateFileA can use: the entry it last
// found, its directory's descriptor and its type from the listing.
#pragma once

#include "../core/kernel32.h"
#include "posix_readahead.h"

// The entry that the last FindFirstFileA or FindNextFileA handed out, while
// its search still holds its directory open.
struct FoundEntry {
    int directory;      // the directory's descriptor, for openat
    const char* name;   // the POSIX name, as listed
    unsigned char type; // DT_* from the listing, linked_file or linked_folder;
                        // a link or DT_UNKNOWN after a failed stat stays
                        // DT_LNK or DT_UNKNOWN
    unsigned batch;     // the batch of entries read that holds name
    Place place;        // its place in the read-ahead's order, or unplaced
};

// The type of a listed link that a stat found to lead to a regular file: no
// DT_* value, so that nothing takes it for a file the listing called
// regular (regular_file_open_flags, posix_readahead.h).
constexpr unsigned char linked_file = 0xFF;

// The type of a listed link that a stat found to lead to a folder, which the
// search reports as a folder that is a link.
constexpr unsigned char linked_folder = 0xFE;

// What an entry's type is in Windows' terms, for a search's entries and for
// an identity (a DT_* value made from its mode): a link to a folder is a
// folder that is a reparse point, as a junction is on Windows; a link that
// an identity takes itself, or one a search could not follow, is a reparse
// point alone; a link to a file is a file.
DWORD windows_attributes(unsigned char type);

// The entry last found, when path names it as check_file builds it from the
// search pattern and the entry's name; null for any other path.
const FoundEntry* found_entry(LPCSTR path);

// True while entry, a copy of what found_entry gave, is still in place: its
// search is open and has read no batch of entries after the one that holds
// its name, so that its directory's descriptor and its name are what they
// were. A number reused by another descriptor, or a name overwritten, then
// never leads to another file.
bool still_in_place(const FoundEntry& entry);
