// The report on a file, a pipe or a socket: standard output when it is no
// terminal. It goes out in blocks, and no write of a block ever waits for
// the reader, so that a signal can always end the run (posix_signals.h).
#pragma once

#include "../core/kernel32.h"

#include <time.h>

// What standard output is: a file or a device takes a block at once; a pipe
// (or FIFO) and a socket wait for their reader, and room there means
// PIPE_BUF bytes, not a block.
enum ReportOutput { report_to_file, report_to_pipe, report_to_socket };

// Makes fd, standard output, the report's: what WriteFile hands it from now
// on is kept in a block.
void report_take_output(int fd, ReportOutput kind);

// True once report_take_output has run.
bool report_buffering();

// Keeps count bytes for the report, writing out each block that fills.
void report_write(const void* bytes, DWORD count);

// Writes out what was handed over, waiting for the reader as long as it
// takes. The signals that flush the report come in only while it waits.
void report_flush();

// What the reader makes room for before deadline is written out; for a
// signal's handler, which must not wait for ever. Safe in that handler,
// since the report's signals are blocked wherever its counts change.
void report_flush_until(const struct timespec& deadline);
