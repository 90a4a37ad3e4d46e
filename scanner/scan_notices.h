// The scanner's notices on standard error, terminal or not (status_line.h):
// the arguments it ignores, a root it cannot list, and folders it missed,
// each of which would leave a report that looks like a whole, clean scan.
#pragma once

#include "../core/kernel32.h"

// Tells, when the scanner was given arguments, that it takes none, which
// folder it scans instead, and how to scan another.
void notice_arguments(const char* root);

// Tells that root cannot be listed, and how to scan another folder.
void notice_nothing_to_scan(const char* root);

// Tells, when count is not 0, that count folders were not scanned, and
// which was the first.
void notice_missed_folders(DWORD count, const char* first);
