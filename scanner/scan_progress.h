// What the scan has done so far, for the person at the terminal: while it
// runs, a progress line, redrawn a few times a second, where the report goes
// elsewhere; at its end, one closing line. Nothing where standard error is
// no console (status_line.h).
#pragma once

#include "check_file.h"

// Starts the count and the clock. Call once, after status_init.
void start_progress();

// Counts a file that check_file examined in the directory whose search
// pattern is pattern, and now and then redraws the progress line.
void count_file(const char* pattern, FileVerdict verdict);

// Clears the progress line and writes the closing line: the files examined,
// those infected, those that could not be opened, and the time taken.
void end_progress();
