// Standard handles, console writes and the process's end. A terminal gets
// every write at once, so that each report line shows as soon as it is
// known; a file or a pipe gets the report in blocks (posix_report.cpp).
#include "posix_calls.h"
#include "posix_handles.h"
#include "posix_report.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

static const int output_fd = 1;
static const int error_fd = 2;

// Writes count bytes, going on after partial writes and interruptions, and
// returns how many were written.
static DWORD write_all(int fd, const void* bytes, DWORD count) {
    const char* text = (const char*)bytes;
    DWORD done = 0;
    while (done < count) {
        ssize_t written_now = posix_calls.write(fd, text + done, count - done);
        if (written_now < 0 && errno == EINTR)
            continue;
        // A standard output shared with a non-blocking owner refuses writes
        // while its reader lags; the report must still arrive whole.
        if (written_now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd ready = {fd, POLLOUT, 0};
            if (posix_calls.poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (written_now <= 0)
            break;
        done += (DWORD)written_now;
    }
    return done;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd = nStdHandle == STD_INPUT_HANDLE    ? 0
             : nStdHandle == STD_OUTPUT_HANDLE ? output_fd
             : nStdHandle == STD_ERROR_HANDLE  ? error_fd
                                               : -1;
    if (fd < 0 || posix_calls.fcntl(fd, F_GETFD) == -1)
        return nullptr;
    FileSlot& slot = file_slots[fd];
    if (fd == output_fd && !slot.in_use && !isatty(fd))
        report_take_output(fd);
    slot.in_use = true;
    slot.fd = fd;
    return &slot;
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
    DWORD done = 0;
    if (slot != nullptr && slot->fd == output_fd && report_buffering()) {
        report_write(lpBuffer, nNumberOfBytesToWrite);
        done = nNumberOfBytesToWrite;
    } else if (slot != nullptr) {
        done = write_all(slot->fd, lpBuffer, nNumberOfBytesToWrite);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = done;
    return done == nNumberOfBytesToWrite;
}

void WINAPI ExitProcess(unsigned int uExitCode) {
    if (report_buffering())
        report_flush();
    _exit((int)uExitCode);
}
