// The one line that a program writes on standard error when its output
// refused what it printed, before it ends with report_cut_status.
#pragma once

#include "kernel32.h"

// The exit code of a run whose output could not take all it printed, so
// that "program > file && use file" can tell a cut report from a whole one.
const UINT report_cut_status = 1;

// Writes, in one write to standard error (if the process has one):
//   NAME: the output was cut short after N bytes: CAUSE
// NAME is the program's file name as GetModuleFileNameA gives it, without
// its folder, shown byte by byte as a C string writes it and cut at 40
// bytes, with "..." after a cut. CAUSE is error (a GetLastError code) in
// words where it is one that users meet, else "write error" and its number.
void write_refusal_line(unsigned long long bytes_out, DWORD error);
