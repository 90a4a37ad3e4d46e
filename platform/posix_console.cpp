// Standard handles, console writes and the process's end. A terminal gets
// every write at once, so that each report line shows as soon as it is
// known; a file or a pipe gets the report in blocks (posix_report.cpp). A
// write that fails says why, as on Windows (posix_last_error.h); what that
// means for the run is the program's to decide.
#include "posix_console.h"
#include "posix_calls.h"
#include "posix_handles.h"
#include "posix_last_error.h"
#include "posix_report.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

static const int output_fd = 1;
static const int error_fd = 2;
// What went out to standard output while it was no report: on a terminal.
static unsigned long long sent_unbuffered;

// Writes count bytes, going on after partial writes and interruptions, and
// returns how many were written; where fewer, errno says why (0 for a write
// that took nothing).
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
        if (written_now == 0)
            errno = 0;
        if (written_now <= 0)
            break;
        done += (DWORD)written_now;
    }
    return done;
}

static int std_fd(DWORD nStdHandle) {
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return 0;
    case STD_OUTPUT_HANDLE:
        return output_fd;
    case STD_ERROR_HANDLE:
        return error_fd;
    default:
        return -1;
    }
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd = std_fd(nStdHandle);
    if (fd < 0 || posix_calls.fcntl(fd, F_GETFD) == -1)
        return nullptr;
    FileSlot& slot = file_slots[fd];
    if (!slot.in_use) {
        slot.is_terminal = isatty(fd);
        if (fd == output_fd && !slot.is_terminal)
            report_take_output(fd);
    }
    slot.in_use = true;
    slot.fd = fd;
    return &slot;
}

// A terminal is the console; a file, a pipe or a socket is refused, having
// written nothing, as Windows refuses any handle but a console's, so that
// the program meets here what it meets there.
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID) {
    FileSlot* slot = file_slot(hConsoleOutput);
    if (slot == nullptr || !slot->is_terminal) {
        if (lpNumberOfCharsWritten != nullptr)
            *lpNumberOfCharsWritten = 0;
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return WriteFile(hConsoleOutput, lpBuffer, nNumberOfCharsToWrite, lpNumberOfCharsWritten,
                     nullptr);
}

static bool is_report(const FileSlot* slot) {
    return slot != nullptr && slot->fd == output_fd && report_buffering();
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPVOID) {
    FileSlot* slot = file_slot(hFile);
    DWORD done = 0;
    int error = EBADF;
    if (is_report(slot)) {
        // What was held before fails with the rest: the program learns what
        // went out from the output's position.
        if (report_write(lpBuffer, nNumberOfBytesToWrite))
            done = nNumberOfBytesToWrite;
        else
            error = report_refusal();
    } else if (slot != nullptr) {
        done = write_all(slot->fd, lpBuffer, nNumberOfBytesToWrite);
        error = errno;
        if (slot->fd == output_fd)
            sent_unbuffered += done;
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = done;
    if (done == nNumberOfBytesToWrite)
        return true;
    set_last_error(windows_error(error));
    return false;
}

bool standard_output_position(HANDLE handle, unsigned long long* position) {
    FileSlot* slot = file_slot(handle);
    if (slot == nullptr || slot->fd != output_fd)
        return false;
    *position = report_buffering() ? report_sent() : sent_unbuffered;
    return true;
}

bool close_standard_output(HANDLE handle, BOOL* closed) {
    FileSlot* slot = file_slot(handle);
    if (slot == nullptr || slot->fd != output_fd)
        return false;
    if (is_report(slot) && !report_flush()) {
        set_last_error(windows_error(report_refusal()));
        *closed = false;
        return true;
    }
    slot->in_use = false;
    *closed = posix_calls.close(slot->fd) == 0;
    if (!*closed)
        set_last_error(windows_error(errno));
    return true;
}

// What the report still holds is written out as well as the output takes
// it; a program that must know whether it did closes the output first. In a
// signal's handler the report was written out already, within its time.
void WINAPI ExitProcess(unsigned int uExitCode) {
    report_end_by_signal();
    if (report_buffering())
        report_flush();
    _exit((int)uExitCode);
}
