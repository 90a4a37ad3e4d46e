// Folders below the one a walk started from, reached from its descriptor
// through real folders only, whatever the tree has become since it was
// listed: a folder renamed away and a link to anywhere put in its place
// fails the open, rather than lead the walk out of the tree.
//
// The folder a walk starts from is the one whose identity it holds first
// (posix_identity.cpp): that identity keeps the folder's descriptor, taken
// once by its path, a link there followed, as the scanner's root may be a
// link. Every later path below it, a search's folder or a folder's identity,
// is resolved from that descriptor, and a file from its search's (found_entry,
// posix_find.h), so no path below the root is ever resolved by its whole
// text: no link in it is followed, and its length is never near PATH_MAX,
// however long the path of the drives folder.
#pragma once

#include "../core/kernel32.h"

// A path below a folder whose identity is held with its descriptor: that
// descriptor, and the rest of the path in POSIX form, '/' between its names,
// "." for the folder itself.
struct BelowHeld {
    int folder;
    char rest[MAX_PATH];
};

// True when path, a Windows path of length bytes, a trailing '\' or a
// literal prefix left aside, is a held folder or lies below one, through
// names alone: no empty, "." or ".." component. A path below several takes
// the deepest.
bool below_held_folder(LPCSTR path, int length, BelowHeld& below);

// Opens rest below folder without following a link in any of its names, the
// last one included, with flags, which hold O_DIRECTORY: a descriptor, or -1
// with errno set (ELOOP or ENOTDIR where a link stands). One openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS where the kernel offers it;
// otherwise an openat of each name in turn with O_NOFOLLOW, each from the
// folder the one before it opened.
int open_beneath(int folder, const char* rest, int flags);
