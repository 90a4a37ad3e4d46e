// Standard handles, console writes and the process's end.
//
// A terminal gets every write at once, so that each report line shows as
// soon as it is known. A file or a pipe gets the output in blocks of
// report_buffer: one write per block (on a pipe or a socket, one per
// PIPE_BUF bytes) instead of two or more per line. What was handed over is
// written out when the block fills, when the process ends through
// ExitProcess, and when SIGINT, SIGTERM or SIGHUP ends it early.
//
// A signal must end the run even when the report's reader has stopped
// reading, and what went out must be known exactly, so that nothing is
// written twice. A write that waits for the reader gives neither: a handler
// without SA_RESTART cuts it short, but a signal that comes just before the
// write begins is handled before it, and the write then waits for ever; and
// O_NONBLOCK would be set on an open file description that other processes
// may share. So no write of a block waits: ppoll waits for room, and a write
// asks only for what poll has promised. While a block is written the three
// signals are blocked and let in only by ppoll, so that the handler never
// comes between a write and the count of what it wrote. The handler writes
// what the reader makes room for within half a second, then ends the process
// by the signal it got.
#include "posix_calls.h"
#include "posix_handles.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const int output_fd = 1;

static char report_buffer[65536];
// Set once, when standard output is taken and is no terminal.
static bool buffering;
// Set with buffering when standard output is a pipe or a socket, whose
// writes wait for the reader: poll's report of room there promises
// PIPE_BUF bytes, not a block. A file or a device takes a block at once.
static bool output_waits_for_reader;
// Bytes of report_buffer handed over. Raised only after the bytes are in
// place, so that a signal handler never writes a torn piece.
static volatile sig_atomic_t buffered;
// Bytes at the start of report_buffer already written, kept exact for the
// handler to go on from.
static volatile sig_atomic_t written;

static const int flushed_signals[] = {SIGINT, SIGTERM, SIGHUP};
static sigset_t flushed_set;

// How long a signal's handler waits for the reader to make room.
static const long grace_nanoseconds = 500000000;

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

// The time from now until deadline, or false once it has passed.
static bool time_until(const struct timespec& deadline, struct timespec* left) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long nanoseconds =
        (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (nanoseconds <= 0)
        return false;
    left->tv_sec = (time_t)(nanoseconds / 1000000000LL);
    left->tv_nsec = (long)(nanoseconds % 1000000000LL);
    return true;
}

// Writes the block from written up to buffered, until it is out, the output
// fails, or deadline (if any) passes. Signals come in only while ppoll
// waits, with wait_mask (if any) as the mask.
static void send_block(const struct timespec* deadline, const sigset_t* wait_mask) {
    while (written < buffered) {
        struct timespec left;
        if (deadline != nullptr && !time_until(*deadline, &left))
            return;
        struct pollfd ready = {output_fd, POLLOUT, 0};
        int polled = posix_calls.ppoll(&ready, 1, deadline != nullptr ? &left : nullptr, wait_mask);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return;
        // A reader that went away shows as room, and the write then fails; a
        // non-blocking owner of the output may refuse it, and poll again.
        size_t count = (size_t)(buffered - written);
        if (output_waits_for_reader && count > PIPE_BUF)
            count = PIPE_BUF;
        ssize_t written_now = posix_calls.write(output_fd, report_buffer + written, count);
        if (written_now < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (written_now <= 0)
            return;
        written = written + (sig_atomic_t)written_now;
    }
}

// Ends the process by the signal it was sent, as it would have ended
// without a handler. The signal is blocked while its handler runs, and the
// handler would return to a block's write, where it is blocked too;
// unblocked here, it ends the process before the handler returns.
static void end_by_signal(int signal_number) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// A ppoll that finds room at once leaves a pending signal pending, so a
// reader that keeps up gets the rest of the block before the signal ends the
// process; one that stalls makes ppoll wait, and the signal comes in there.
static void flush_report() {
    sigset_t before;
    sigprocmask(SIG_BLOCK, &flushed_set, &before);
    send_block(nullptr, &before);
    buffered = 0;
    written = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The handler runs only while the program scans or waits in ppoll, never
// between a write and its count, so written is exact here.
static void on_signal(int signal_number) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += grace_nanoseconds;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    send_block(&deadline, nullptr);
    end_by_signal(signal_number);
}

// A signal that the process was told to ignore stays ignored.
static void flush_on_signals() {
    sigemptyset(&flushed_set);
    for (int signal_number : flushed_signals)
        sigaddset(&flushed_set, signal_number);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = flushed_set;
    for (int signal_number : flushed_signals) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(signal_number, &action, nullptr);
    }
}

static void buffer_report(const void* bytes, DWORD count) {
    if ((DWORD)buffered + count > sizeof report_buffer)
        flush_report();
    const char* text = (const char*)bytes;
    // A piece larger than the buffer goes out in blocks of its own.
    while (count > 0) {
        DWORD part = sizeof report_buffer - (DWORD)buffered;
        if (part > count)
            part = count;
        char* end = report_buffer + buffered;
        for (DWORD n = 0; n < part; n++)
            end[n] = text[n];
        std::atomic_signal_fence(std::memory_order_release);
        buffered = buffered + (sig_atomic_t)part;
        text += part;
        count -= part;
        if (count > 0)
            flush_report();
    }
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int fd = nStdHandle == STD_INPUT_HANDLE ? 0 : nStdHandle == STD_OUTPUT_HANDLE ? output_fd : -1;
    if (fd < 0 || posix_calls.fcntl(fd, F_GETFD) == -1)
        return nullptr;
    FileSlot& slot = file_slots[fd];
    if (fd == output_fd && !slot.in_use && !isatty(fd)) {
        struct stat status;
        output_waits_for_reader = posix_calls.fstat(fd, &status) == 0 &&
                                  (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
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
    DWORD done = 0;
    if (slot != nullptr && slot->fd == output_fd && buffering) {
        buffer_report(lpBuffer, nNumberOfBytesToWrite);
        done = nNumberOfBytesToWrite;
    } else if (slot != nullptr) {
        done = write_all(slot->fd, lpBuffer, nNumberOfBytesToWrite);
    }
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = done;
    return done == nNumberOfBytesToWrite;
}

void WINAPI ExitProcess(unsigned int uExitCode) {
    if (buffering)
        flush_report();
    _exit((int)uExitCode);
}
