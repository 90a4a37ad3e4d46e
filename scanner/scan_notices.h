// The scanner's notices to the person at the terminal (status_line.h): the
// arguments it ignores, and a root it cannot list, whose empty report would
// look like a clean scan.
#pragma once

// Tells, when the scanner was given arguments, that it takes none, which
// folder it scans instead, and how to scan another.
void notice_arguments(const char* root);

// Tells that root cannot be listed, and how to scan another folder.
void notice_nothing_to_scan(const char* root);
