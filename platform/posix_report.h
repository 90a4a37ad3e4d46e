// The report on a file, a pipe or a socket: standard output when it is no
// terminal. It goes out in blocks, and no write of a block waits long for
// the reader, so that a signal can always end the run (posix_signals.h).
#pragma once

#include "../core/kernel32.h"

#include <time.h>

// The exit status of a run whose report could not be written whole.
const int report_cut_status = 1;

// Names the program, as it was started, in the line that tells of a report
// cut short; "sigscan" until then.
void report_name_program(const char* program);

// Makes fd, standard output, the report's: what WriteFile hands it from now
// on is kept in a block. An fd not open for writing can take no report: the
// run ends here, as report_write says.
void report_take_output(int fd);

// True once report_take_output has run.
bool report_buffering();

// Keeps count bytes for the report, writing out each block that fills.
// Where the output refuses a write for good, the run ends there: with exit
// code 0 when the reader has gone (EPIPE), since the reader chose to stop;
// otherwise with one line on standard error that names the cause and how
// many bytes of the report went out, and report_cut_status.
void report_write(const void* bytes, DWORD count);

// Writes out what was handed over, waiting for the reader as long as it
// takes, or ends the run as report_write does. The signals that flush the
// report come in only while it waits.
void report_flush();

// What the reader makes room for before deadline is written out; for a
// signal's handler, which must not wait for ever, and which ends the run
// itself however the output fails. Safe in that handler, since the report's
// signals are blocked wherever its counts change.
void report_flush_until(const struct timespec& deadline);
