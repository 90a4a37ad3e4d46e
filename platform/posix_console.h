// Standard output as a file handle, for the calls of posix_file.cpp that
// take any handle.
#pragma once

#include "../core/kernel32.h"

// True when handle is standard output's, with its position: the bytes that
// went out through it, which on a report leave out what it still holds.
bool standard_output_position(HANDLE handle, unsigned long long* position);

// True when handle is standard output's, which is then closed once what the
// report holds went out, *closed saying whether it was; where the report
// could not go out, it stays open. GetLastError says why it failed.
bool close_standard_output(HANDLE handle, BOOL* closed);
