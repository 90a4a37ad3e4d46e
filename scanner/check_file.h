// The examination of one file and its report line.
#pragma once

#include "path_text.h"

enum FileVerdict : BYTE { file_ok, file_infected, file_unopened };

// Prints "<directory>\<name> - " and the verdict: "ok", "infected with
// <sample>" or "error opening", each ending in "\r\n", and returns it, for
// the count of what the scan found. pattern is the directory's search
// pattern, ending in "\*.*"; the file's full path is built in path_out.
FileVerdict check_file(PathText& path_out, const char* name, const char* pattern);
