// Standard handles, console writes and the process's end.
//
// A terminal gets every write at once, so that each report line shows as
// soon as it is known. A file or a pipe gets the output in blocks of
// report_buffer: one write per block instead of two or more per line. What
// was handed over is written out when the block fills, when the process ends
// through ExitProcess, and when SIGINT, SIGTERM or SIGHUP ends it early.
#include "posix_handles.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

static const int output_fd = 1;

static char report_buffer[65536];
// Set once, when standard output is taken and is no terminal.
static bool buffering;
// Bytes of report_buffer handed over and not yet written. Raised only after
// the bytes are in place, so that a signal handler never writes a torn piece.
static volatile sig_atomic_t buffered;
// Set while the program writes the buffer out; a signal then only records
// itself, and the write, cut short, finishes before the process ends.
static volatile sig_atomic_t flushing;
static volatile sig_atomic_t interrupted;

static const int flushed_signals[] = {SIGINT, SIGTERM, SIGHUP};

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

// Ends the process by the signal it was sent, as it would have ended
// without a handler.
static void end_by_signal(int signal_number) {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void flush_report() {
    flushing = 1;
    write_all(output_fd, report_buffer, (DWORD)buffered);
    buffered = 0;
    flushing = 0;
    if (interrupted != 0)
        end_by_signal(interrupted);
}

static void on_signal(int signal_number) {
    if (flushing != 0) {
        interrupted = signal_number;
        return;
    }
    write_all(output_fd, report_buffer, (DWORD)buffered);
    buffered = 0;
    end_by_signal(signal_number);
}

// A signal that the process was told to ignore stays ignored.
static void flush_on_signals() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : flushed_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : flushed_signals) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(signal_number, &action, nullptr);
    }
}

static void buffer_report(const void* bytes, DWORD count) {
    if ((DWORD)buffered + count > sizeof report_buffer)
        flush_report();
    if (count > sizeof report_buffer) {
        write_all(output_fd, bytes, count);
        return;
    }
    const char* text = (const char*)bytes;
    char* end = report_buffer + buffered;
    for (DWORD n = 0; n < count; n++)
        end[n] = text[n];
    std::atomic_signal_fence(std::memory_order_release);
    buffered = buffered + (sig_atomic_t)count;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd = nStdHandle == STD_INPUT_HANDLE ? 0 : nStdHandle == STD_OUTPUT_HANDLE ? output_fd : -1;
    if (fd < 0 || fcntl(fd, F_GETFD) == -1)
        return nullptr;
    FileSlot& slot = file_slots[fd];
    if (fd == output_fd && !slot.in_use && !isatty(fd)) {
        buffering = true;
        flush_on_signals();
    }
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
    DWORD written = 0;
    if (slot != nullptr && slot->fd == output_fd && buffering) {
        buffer_report(lpBuffer, nNumberOfBytesToWrite);
        written = nNumberOfBytesToWrite;
    } else if (slot != nullptr) {
        written = write_all(slot->fd, lpBuffer, nNumberOfBytesToWrite);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = written;
    return written == nNumberOfBytesToWrite;
}

void WINAPI ExitProcess(unsigned int uExitCode) {
    if (buffering)
        flush_report();
    _exit((int)uExitCode);
}
