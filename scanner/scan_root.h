// How the notices name the scanned root, and how they say that another tree
// is scanned: each platform says it its own way, and the build picks the
// file that says it (scan_root_posix.cpp, scan_root_win32.cpp).
#pragma once

// Puts root, a drive path, and where the platform keeps its drives in
// folders of its own, the folder that root stands for, when its path fits
// MAX_PATH.
void put_root(const char* root);

// Puts how to scan another tree than the root.
void put_other_tree_hint();
