// The report on a file, a pipe or a socket: standard output when it is no
// terminal; and the signals, which serve it (posix_report.cpp). It goes out
// in blocks, and no write of a block waits long for the reader, so that a
// signal can always end the run.
#pragma once

#include "../core/kernel32.h"

// As on Windows, a write to a closed pipe, or past what a file may hold,
// fails; it does not end the process. Called once, at start.
void ignore_write_signals();

// The exit status of a run whose report could not be written whole.
const int report_cut_status = 1;

// Makes fd, standard output, the report's: what WriteFile hands it from now
// on is kept in a block, and SIGINT, SIGTERM and SIGHUP write out what the
// reader makes room for before they end the process. An fd not open for
// writing can take no report: the run ends here, as report_write says.
void report_take_output(int fd);

// True once report_take_output has run.
bool report_buffering();

// Keeps count bytes for the report, writing out each block that fills.
// Where the output refuses a write for good, the run ends there: with exit
// code 0 when the reader has gone (EPIPE), since the reader chose to stop;
// otherwise with one line on standard error (posix_message.h) that names the
// cause and how many bytes of the report went out, and report_cut_status.
void report_write(const void* bytes, DWORD count);

// Writes out what was handed over, waiting for the reader as long as it
// takes, or ends the run as report_write does. The signals that end the run
// come in only while it waits.
void report_flush();
