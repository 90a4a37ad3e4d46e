// The part of KERNEL32 that sigscan uses, declared by us.
//
// This header is all of the operating system that core/, sigtool/ and
// scanner/ ever see. On Windows these declarations link straight against
// KERNEL32.dll; on POSIX systems platform/ implements the same calls with the
// same names, types and failure values, so the code above cannot tell the two
// apart. Nothing else may include a system header.
#pragma once

// Win32 integer types have fixed widths; on LP64 systems "long" would be
// 64 bits, so the 32-bit ones are spelled with int.
typedef int BOOL;
typedef unsigned char BYTE;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short WORD;
typedef unsigned int DWORD;
typedef int LONG;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HMODULE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const void* LPCVOID;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;

#if defined(_WIN32) && !defined(_WIN64)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

#define MAX_PATH 260

// The prefix of a path's literal form, "\\?\d:\...", which Windows takes as
// written, with no name rewritten. In the ANSI calls it counts against
// MAX_PATH like the rest of the path.
constexpr char literal_path_prefix[] = "\\\\?\\";
constexpr int literal_path_prefix_length = sizeof literal_path_prefix - 1;

// The code page of UTF-8.
#define CP_UTF8 65001

// All bits set, at the width of a pointer.
#define INVALID_HANDLE_VALUE ((HANDLE) ~(decltype(sizeof(0)))0)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define STD_INPUT_HANDLE static_cast<DWORD>(-10)
#define STD_OUTPUT_HANDLE static_cast<DWORD>(-11)
#define STD_ERROR_HANDLE static_cast<DWORD>(-12)

#define GENERIC_READ 0x80000000u
#define OPEN_EXISTING 3
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define INVALID_SET_FILE_POINTER INVALID_FILE_SIZE

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Opens a junction or a symbolic link itself, not what it leads to.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
// A junction or a symbolic link, among others: the entry leads elsewhere.
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// What GetFileType tells of a handle: a file on a disk, a character device
// (a console, a terminal, or another device such as NUL), or a pipe or a
// socket; unknown when it cannot tell.
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u
#define FILE_TYPE_CHAR 0x0002u
#define FILE_TYPE_PIPE 0x0003u

// The events that a console control handler is called for: Ctrl-C,
// Ctrl-Break, and the console's window closed (on POSIX systems, the
// signals that end a run: SIGINT, and SIGTERM or SIGHUP).
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
// The exit code of a process that Ctrl-C ended.
#define STATUS_CONTROL_C_EXIT 0xC000013Au

// What GetLastError gives after a write, a close or a move of the file
// pointer failed: the codes that sigscan tells apart.
#define ERROR_SUCCESS 0u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
// As Wine says of a terminal that was hung up.
#define ERROR_NOT_READY 21u
#define ERROR_WRITE_FAULT 29u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_INVALID_PARAMETER 87u
// The reader of a pipe has closed its end.
#define ERROR_BROKEN_PIPE 109u
#define ERROR_DISK_FULL 112u
#define ERROR_FILE_TOO_LARGE 223u
// The pipe is being closed: its reader is gone too.
#define ERROR_NO_DATA 232u
// No process is on the other end of the pipe, as Wine says of a POSIX pipe
// whose reader is gone.
#define ERROR_PIPE_NOT_CONNECTED 233u
#define ERROR_IO_DEVICE 1117u
#define ERROR_DISK_QUOTA_EXCEEDED 1295u
// A datagram longer than the socket takes.
#define WSAEMSGSIZE 10040u
// Set in the codes that an application defines, which Windows never gives:
// the POSIX layer gives such a code, with the system's own error number in
// the low 16 bits, for a failure that no Windows code names.
#define APPLICATION_ERROR_BIT 0x20000000u

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The directory search record. Only dwFileAttributes and cFileName are read
// by sigscan; the rest keeps the real layout so that KERNEL32 can fill it.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA must keep the Win32 layout");

// What GetFileInformationByHandle fills. sigscan reads only the volume serial
// number and the file index, which together tell one file or directory from
// every other while it is open.
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52,
              "BY_HANDLE_FILE_INFORMATION must keep the Win32 layout");

// A place on a console's screen buffer, in character cells.
struct COORD {
    SHORT X;
    SHORT Y;
};

struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};

// What GetConsoleScreenBufferInfo fills. sigscan reads only dwSize.X, the
// width at which the console wraps a line.
struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};
static_assert(sizeof(CONSOLE_SCREEN_BUFFER_INFO) == 22,
              "CONSOLE_SCREEN_BUFFER_INFO must keep the Win32 layout");

extern "C" {

// The standard handle, or null when the process has none.
HANDLE WINAPI GetStdHandle(DWORD nStdHandle);

// Nonzero when the bytes were written. Fails on a handle that is not a
// console on Windows, having written nothing. A console counts characters,
// which in a multibyte code page are fewer than the bytes. On failure,
// GetLastError says why.
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);

// Writes to any handle: file, pipe or console. Nonzero on success, with
// the count of the bytes taken, which is short only where the output took
// no more. On failure, the bytes taken before it, and GetLastError says
// why. An output may hold what it took for a while (the POSIX layer's
// report does, in blocks): a failure to write out what it holds fails a
// later WriteFile, or the CloseHandle that writes out the rest.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);

// Why the calling thread's last failed call failed (ERROR_*), as the call
// that failed says it sets it.
DWORD WINAPI GetLastError();

// The path of the module's file, NUL-terminated and cut to nSize - 1 bytes;
// for hModule null, the program's own. Its length without the NUL, or 0 on
// failure.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// The code page of the ANSI calls' text: the names they give and take.
UINT WINAPI GetACP();

// The code page in which the console shows the bytes written to it; zero
// when the process has no console.
UINT WINAPI GetConsoleOutputCP();

// Nonzero when the console now shows written bytes in that code page.
BOOL WINAPI SetConsoleOutputCP(UINT wCodePageID);

// Length in bytes without the NUL.
int WINAPI lstrlenA(LPCSTR lpString);

// A handle, or INVALID_HANDLE_VALUE on any failure. A directory opens only
// with FILE_FLAG_BACKUP_SEMANTICS; with no access asked for, the handle serves
// GetFileInformationByHandle and CloseHandle alone. A share mode without
// FILE_SHARE_DELETE keeps others from renaming or removing the file while the
// handle is open.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// The low 32 bits of the size, the high 32 bits through lpFileSizeHigh when
// it is not null. INVALID_FILE_SIZE on failure.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);

// The new position's low 32 bits, and its high ones through
// lpDistanceToMoveHigh when it is not null. INVALID_SET_FILE_POINTER on
// failure, when GetLastError then gives no ERROR_SUCCESS. An output's
// position is how far its writes have gone out: on a file its offset, on a
// stream of the POSIX layer the count of what went out through it.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);

// Nonzero on success; *lpNumberOfBytesRead then holds the count, which is
// short only at the end of the file.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);

// Nonzero on success. An output first writes out what it holds; when it
// cannot, the handle stays open and GetLastError says why.
BOOL WINAPI CloseHandle(HANDLE hObject);

// Nonzero with the file's information in *lpFileInformation.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* lpFileInformation);

// A search handle with the first entry in *lpFindFileData, or
// INVALID_HANDLE_VALUE when the search cannot start.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);

// Nonzero with the next entry; zero ends the search, whatever the cause.
BOOL WINAPI FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);

BOOL WINAPI FindClose(HANDLE hFindFile);

[[noreturn]] void WINAPI ExitProcess(unsigned int uExitCode);

// The command line the process was started with: the program's path, in
// quotes when it holds a space, then its arguments, each quoted as needed
// for the program to take it apart again. Never null.
LPSTR WINAPI GetCommandLineA();

// Nonzero, with the console's mode in *lpMode, when the handle is one of a
// console (a terminal on POSIX systems); zero for a file or a pipe.
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);

// Nonzero with the console's screen buffer described in
// *lpConsoleScreenBufferInfo; zero when the handle is not a console's.
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput,
                                       CONSOLE_SCREEN_BUFFER_INFO* lpConsoleScreenBufferInfo);

// The kind of file that the handle is open on (FILE_TYPE_*); a socket is a
// pipe. FILE_TYPE_UNKNOWN on failure.
DWORD WINAPI GetFileType(HANDLE hFile);
// A console control handler: called with the event (CTRL_*) on a thread of
// its own on Windows, from the signal's handler on POSIX systems, where it
// may call only what a signal handler may. It ends the process, or returns
// false to leave the event to the next handler, the last of which ends it.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD dwCtrlType);
// Nonzero when HandlerRoutine is added to the process's handlers (Add
// nonzero), or removed from them.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
// Milliseconds since the system started, wrapping to zero after 49.7 days,
// so that only differences between two readings mean anything.
DWORD WINAPI GetTickCount();

// What the device lpDeviceName, such as "d:", stands for: its targets, each
// ending in a NUL and the list in a second, in lpTargetPath. The count of
// characters stored, both NULs included, or zero when there is no such
// device or the targets do not fit ucchMax characters. On Windows a drive's
// target is a name of the kernel's, such as "\Device\HarddiskVolume2"; on
// POSIX systems it is the folder that stands for the drive, whether or not
// that folder exists.
DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax);
}
