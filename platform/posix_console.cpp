// Standard handles, console writes and the process's end.
#include "posix_handles.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd = nStdHandle == STD_INPUT_HANDLE ? 0 : nStdHandle == STD_OUTPUT_HANDLE ? 1 : -1;
    if (fd < 0 || fcntl(fd, F_GETFD) == -1)
        return nullptr;
    FileSlot& slot = file_slots[fd];
    slot.in_use = true;
    slot.fd = fd;
    return &slot;
}

// Writes count bytes, going on after partial writes and interruptions, and
// returns how many were written.
static DWORD write_all(int fd, const void* bytes, DWORD count) {
    const char* text = (const char*)bytes;
    DWORD done = 0;
    while (done < count) {
        ssize_t written = write(fd, text + done, count - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A standard output shared with a non-blocking owner refuses writes
        // while its reader lags; the report must still arrive whole.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (written <= 0)
            break;
        done += (DWORD)written;
    }
    return done;
}

// Any output stream stands in for the console here.
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID) {
    return WriteFile(hConsoleOutput, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten,
                     nullptr);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPVOID) {
    FileSlot* slot = file_slot(hFile);
    DWORD written = slot != nullptr ? write_all(slot->fd, lpBuffer, nNumberOfBytesToWrite) : 0;
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    return written == nNumberOfBytesToWrite;
}

void WINAPI ExitProcess(unsigned int uExitCode) {
    _exit((int)uExitCode);
}
