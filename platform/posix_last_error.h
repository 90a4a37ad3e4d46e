// GetLastError's code, and the Windows code for each errno that a write
// gives, so that the program judges a failed write on POSIX as on Windows.
#pragma once

#include "../core/kernel32.h"

void set_last_error(DWORD error);

// The code that Windows gives for the failure that error, an errno, names;
// 0 for a write that took nothing. An errno that no Windows code names
// comes back with APPLICATION_ERROR_BIT set, its number in the low bits.
DWORD windows_error(int error);
