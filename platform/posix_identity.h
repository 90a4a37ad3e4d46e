// Handles that hold a file's identity and no descriptor: what CreateFileA
// gives when no access is asked for, which is all that
// GetFileInformationByHandle needs.
#pragma once

#include "../core/kernel32.h"

// A handle of the identity table, or INVALID_HANDLE_VALUE when the path does
// not lead to a file, or leads to a directory without
// FILE_FLAG_BACKUP_SEMANTICS in flags.
HANDLE open_identity(LPCSTR path, DWORD flags);

// True when handle was one of the identity table's, which it no longer is.
bool close_identity(HANDLE handle);
