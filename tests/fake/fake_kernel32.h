// A KERNEL32 for unit tests: the calls of core/kernel32.h over a tree held in
// memory, with switches that make single calls fail, so that the code above
// the platform can be shown each failure it must survive.
//
// Paths are Windows paths, '\' between names, without a trailing '\'. A
// search lists ".", "..", then the entries of a directory in the order they
// were added. Standard output and standard error are strings that the tests
// read back. Drive d: stands for the folder "/drives/d".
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

// Just before the first call of kind `call` on call_path runs, the directory
// at path is renamed away and a junction to target laid in its place, as
// anyone who may write in its folder can do at any moment; unless a handle
// open on it was opened without FILE_SHARE_DELETE, as Windows then refuses
// the rename. A CreateFileA with FILE_FLAG_OPEN_REPARSE_POINT opens a
// junction itself, whose attributes then say so.
void swap_for_junction(Call call, const std::string& call_path, const std::string& path,
                       const std::string& target);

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

// Makes standard error, standard output or both a console's, and the
// console width columns wide; after reset() neither is one.
void set_consoles(bool error_is_console, bool output_is_console, SHORT width = 80);

// What GetFileType gives for standard output when it is no console:
// FILE_TYPE_DISK after reset().
void set_output_type(DWORD type);

// Makes GetStdHandle give null for standard output, as for a process
// started without one.
void remove_output();

// Calls the console control handler that the program set, if any, with
// event, as Windows does on Ctrl-C.
void press_control(DWORD event);

// What GetCommandLineA gives; "scanner.exe" after reset().
void set_command_line(const std::string& line);

// Moves the tick count on; it starts at a value of no meaning.
void advance_clock(DWORD milliseconds);

// Everything written to standard error.
const std::string& error_output();

// Handles of any kind that are open now.
int open_handles();

} // namespace fake
