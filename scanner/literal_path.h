// The form of a path that CreateFileA and FindFirstFileA are given.
//
// Windows rewrites a plain path before any file system sees it: it cuts the
// trailing dots and spaces off its names, and sends a reserved device name
// such as "nul.vbs" or "com1" to the device. A file named "twin.vbs." would be
// examined as its clean twin "twin.vbs", and a folder "sub." walked as "sub".
// The literal form "\\?\d:\..." reaches the file system as written; its
// prefix counts against MAX_PATH like the rest of the path, so only the paths
// that need it get it, and the others keep every character they had.
#pragma once

#include "path_text.h"

// path itself when a plain path reaches what it names; otherwise its literal
// form, written into literal. Null when the literal form does not fit
// MAX_PATH. path is a drive path "X:\..." with no "." or ".." component, as
// the walk builds them; any other path is given back unchanged.
const char* path_for_windows(const char* path, PathText& literal);
