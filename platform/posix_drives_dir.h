// The drives folder, below which a drive path "X:\rest" lives as "x/rest".
#pragma once

#include <stddef.h>

// Takes the drives folder from the environment variable SIGSCAN_DRIVES_DIR
// when it is set. A value that is empty, relative, too long to hold root's
// folder in a path (PATH_MAX less the length of root), names no folder
// that the user may search, or names one that holds no
// folder at root, the drive path that the program walks, is a misconfigured
// host, not a result of the program: it is refused, before the program's
// entry runs, with one line on standard error (posix_message.h) that shows
// the value, and exit status 2. Call once, before drives_dir
// (posix_path.h).
void load_drives_dir(const char* root);
