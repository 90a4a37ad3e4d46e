// Every signal that the layer handles or blocks, and why.
#pragma once

#include <signal.h>

// As on Windows, a write to a closed pipe, or past what a file may hold,
// fails; it does not end the process.
void ignore_write_signals();

// Has SIGINT, SIGTERM and SIGHUP write out the report before they end the
// process as they would have without a handler. A signal that the process
// was told to ignore stays ignored.
void flush_report_on_signals();

// Those three: blocked wherever the report's counts change.
const sigset_t& report_signals();

// A timer that cuts short the calling thread's write while it is armed, so
// that a write which would wait for the report's reader returns what it
// wrote, or fails with EINTR, within write_cut_nanoseconds (twice that at
// worst, since an expiry that comes before the write begins is lost). Its
// signal is the thread's own, handled by doing nothing and restarting
// nothing. Made once, before the report's first write: false if the system
// gave no timer.
bool make_write_timer();
void arm_write_timer();
void disarm_write_timer();

// For a raw thread's start: blocks every signal, so that the thread, which
// takes the mask it was started with, never takes one; before receives the
// mask to give back.
void block_all_signals(sigset_t& before);
void restore_signals(const sigset_t& before);
