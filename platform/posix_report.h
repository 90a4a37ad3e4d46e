// The report on a file, a pipe or a socket: standard output when it is no
// terminal; and the signals, which serve it (posix_report.cpp). It goes out
// in blocks, and no write of a block waits long for the reader, so that a
// signal can always end the run.
#pragma once

#include "../core/kernel32.h"

// As on Windows, a write to a closed pipe, or past what a file may hold,
// fails; it does not end the process. Called once, at start.
void ignore_write_signals();

// Makes fd, standard output, the report's: what WriteFile hands it from now
// on is kept in a block, and SIGINT, SIGTERM and SIGHUP write out what the
// reader makes room for before they end the process. An fd not open for
// writing refuses the report from the start, as report_write says.
void report_take_output(int fd);

// True once report_take_output has run.
bool report_buffering();

// Keeps count bytes for the report, writing out each block that fills.
// False once the output has refused a write for good (report_refusal):
// this and every later call then write nothing.
bool report_write(const void* bytes, DWORD count);

// Writes out what was handed over, waiting for the reader as long as it
// takes: false, as report_write. The signals that end the run come in only
// while it waits.
bool report_flush();

// Why the output refused the report for good: the errno of the write, or 0
// for a write that took nothing; -1 while it takes it.
int report_refusal();

// Ends the process by the signal whose handler runs, as it would have ended
// without one; returns at once when no handler runs. ExitProcess calls it,
// so that a control handler that ends the process ends it as the signal
// would, not with the code it gives for Windows.
void report_end_by_signal();

// The bytes of the report that went out, exactly, whatever was refused.
unsigned long long report_sent();
