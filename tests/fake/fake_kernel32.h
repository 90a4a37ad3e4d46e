// A KERNEL32 for unit tests: the calls of core/kernel32.h over a tree held in
// memory, with switches that make single calls fail, so that the code above
// the platform can be shown each failure it must survive.
//
// Paths are Windows paths, '\' between names, without a trailing '\'. A
// search lists ".", "..", then the entries of a directory in the order they
// were added. Standard output is a string that the tests read back.
#pragma once

#include "core/kernel32.h"

#include <string>

namespace fake {

enum class Call {
    WriteConsoleA,
    WriteFile,
    CreateFileA,
    GetFileSize,
    SetFilePointer,
    ReadFile,
    FindFirstFileA,
    FindNextFileA,
    GetFileInformationByHandle,
};

// An empty tree, the standard handles, no output, no failures. Standard
// error goes to the process's own, where a death test reads it; standard
// output keeps no position, as a console does not.
void reset();

void add_directory(const std::string& path);
// A file whose size is claimed_size while it holds only bytes, so that a
// read past them comes up short; by default it holds what it claims.
void add_file(const std::string& path, const std::string& bytes,
              unsigned long long claimed_size = ~0ull);
// An entry that leads to the directory target, as a bind mount does: listed
// as a directory, opened and searched as target.
void add_link(const std::string& path, const std::string& target);
// The same, listed as a directory that is a reparse point, as a junction or
// a folder's symbolic link is.
void add_junction(const std::string& path, const std::string& target);

// Makes the calls of one kind on path fail once `after` of them have
// succeeded: path is the file opened, the pattern searched, or any path when
// empty. FindNextFileA counts within each search. A failed write writes
// nothing.
void fail(Call call, const std::string& path = "", int after = 0);

// The next write that would succeed takes only count bytes, and fails if
// fails is set, else succeeds with the short count.
void cut_next_write(DWORD count, bool fails = true);

// The code that GetLastError gives after a write failed; by default
// ERROR_INVALID_HANDLE, as WriteConsoleA's on a file or a pipe.
void fail_writes_with(DWORD error);

// Everything written to standard output, by either call.
const std::string& output();

// Handles of any kind that are open now.
int open_handles();

} // namespace fake
