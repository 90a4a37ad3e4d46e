// What the scan has done so far, for the person at the terminal: while it
// runs, a progress line, redrawn a few times a second, where the report goes
// elsewhere; at its end, one closing line, nothing of which is written
// where standard error is no console (status_line.h). It also counts what
// the walk did not scan, which scan_notices.h tells of wherever standard
// error goes.
#pragma once

#include "check_file.h"

// Starts the count and the clock. Call once, after status_init.
void start_progress();

// Counts a file that check_file examined in the directory whose search
// pattern is pattern, and now and then redraws the progress line.
void count_file(const char* pattern, FileVerdict verdict);

// Counts a folder that could not be listed, or was not entered: for want of
// rights or descriptors, or past the walk's depth or MAX_PATH. Its path is
// directory_length bytes of directory, then name, which may be empty.
void count_missed_folder(const char* directory, int directory_length, const char* name);

// Counts a name that the walk passes over by design: one that begins with a
// dot, or a link to a folder.
void count_passed_over();

// The folders counted missed, and the path of the first of them.
DWORD missed_folders();
const char* first_missed_folder();

// Clears the progress line and writes the closing line: the files examined,
// those infected, those that could not be opened, the folders missed, the
// names passed over, and the time taken.
void end_progress();
