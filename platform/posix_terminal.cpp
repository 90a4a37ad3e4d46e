// The console's own calls, answered for a terminal: a handle is a console's
// when its descriptor is a terminal's.
#include "posix_handles.h"

#include "posix_calls.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// What a console's output mode holds by default: control characters such as
// '\r' act, and a line longer than the screen wraps; a terminal does both.
static const DWORD terminal_mode = 0x0001 | 0x0002;

// The terminal's descriptor behind handle, or -1.
static int terminal_fd(HANDLE handle) {
    FileSlot* slot = file_slot(handle);
    return slot != nullptr && isatty(slot->fd) ? slot->fd : -1;
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    if (terminal_fd(hConsoleHandle) < 0)
        return false;
    *lpMode = terminal_mode;
    return true;
}

// The screen is the terminal's window, with no lines kept above it; where the
// cursor is, a terminal tells only when asked by a sequence and read back, so
// it is given as the top left corner.
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, CONSOLE_SCREEN_BUFFER_INFO* info) {
    int fd = terminal_fd(hConsoleOutput);
    struct winsize size;
    if (fd < 0 || posix_calls.ioctl(fd, TIOCGWINSZ, &size) != 0)
        return false;
    SHORT columns = (SHORT)size.ws_col;
    SHORT rows = (SHORT)size.ws_row;
    *info = {{columns, rows},
             {0, 0},
             0,
             {0, 0, (SHORT)(columns - 1), (SHORT)(rows - 1)},
             {columns, rows}};
    return true;
}

// A socket is a pipe here, as on Windows: both have a reader at the other
// end, who may show what comes through on a screen of their own.
DWORD WINAPI GetFileType(HANDLE hFile) {
    FileSlot* slot = file_slot(hFile);
    struct stat status;
    if (slot == nullptr || posix_calls.fstat(slot->fd, &status) != 0)
        return FILE_TYPE_UNKNOWN;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        return FILE_TYPE_PIPE;
    return S_ISCHR(status.st_mode) ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}
