// The depth-first walk over the scanned tree: in each directory its files
// first, then each subdirectory with its whole subtree.
#pragma once

#include "path_text.h"

// What tells one directory from every other: the same on every path that
// leads to it, links and junctions included.
struct DirectoryIdentity {
    DWORD volume;
    DWORD index_high;
    DWORD index_low;
};

struct WalkFrame {
    BYTE pass;     // 0 while the files are examined, 1 while the subdirectories are walked
    PathText path; // the directory's search pattern, ending in "\*.*"
    HANDLE search; // open during one pass
    WIN32_FIND_DATAA found;
    // The directory's identity handle, held while the walk is inside it, so
    // that no one may rename or remove it meanwhile.
    HANDLE held;
    DirectoryIdentity identity;
};

// Turns the directory path in frame->path into its search pattern. A path
// ending in '*' is taken as a finished pattern.
void make_search_pattern(WalkFrame* frame);

// Walks the directory root, or the finished search pattern root, and every
// directory below it: the root and at most 53 levels below it. A directory
// that cannot be searched or identified, whose subdirectory would not fit a
// frame or MAX_PATH, that is the same directory as one it lies in, or that
// is a junction or a link by the time it is entered, is passed over, and
// counted (scan_progress.h), as is each name passed over by design; the one
// that is the same directory as one it lies in is walked there, and is not
// counted. The root alone may be a link. False when the root itself could
// not be listed.
bool walk_tree(const char* root);
