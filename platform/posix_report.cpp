// The report on a file, a pipe or a socket, in blocks of report_buffer: one
// write per block (on a pipe or a socket, one per PIPE_BUF bytes) instead of
// two or more per line. What was handed over is written out when the block
// fills, when the process ends through ExitProcess, and when SIGINT, SIGTERM
// or SIGHUP ends it early (posix_signals.cpp).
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
// comes between a write and the count of what it wrote.
#include "posix_report.h"
#include "posix_calls.h"
#include "posix_signals.h"

#include <atomic>

#include <errno.h>
#include <limits.h>
#include <poll.h>

namespace {

int output_fd = -1;
char report_buffer[65536];
// Set once, when standard output is taken and is no terminal.
bool buffering;
// Set with buffering when standard output is a pipe or a socket, whose
// writes wait for the reader: poll's report of room there promises
// PIPE_BUF bytes, not a block. A file or a device takes a block at once.
bool output_waits_for_reader;
// Bytes of report_buffer handed over. Raised only after the bytes are in
// place, so that a signal handler never writes a torn piece.
volatile sig_atomic_t buffered;
// Bytes at the start of report_buffer already written, kept exact for the
// handler to go on from.
volatile sig_atomic_t written;

// The time from now until deadline, or false once it has passed.
bool time_until(const struct timespec& deadline, struct timespec* left) {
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
void send_block(const struct timespec* deadline, const sigset_t* wait_mask) {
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

} // namespace

// A ppoll that finds room at once leaves a pending signal pending, so a
// reader that keeps up gets the rest of the block before the signal ends the
// process; one that stalls makes ppoll wait, and the signal comes in there.
void report_flush() {
    sigset_t before;
    sigprocmask(SIG_BLOCK, &report_signals(), &before);
    send_block(nullptr, &before);
    buffered = 0;
    written = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The handler runs only while the program scans or waits in ppoll, never
// between a write and its count, so written is exact here.
void report_flush_until(const struct timespec& deadline) {
    send_block(&deadline, nullptr);
}

void report_take_output(int fd, bool waits_for_reader) {
    output_fd = fd;
    output_waits_for_reader = waits_for_reader;
    buffering = true;
}

bool report_buffering() {
    return buffering;
}

void report_write(const void* bytes, DWORD count) {
    if ((DWORD)buffered + count > sizeof report_buffer)
        report_flush();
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
            report_flush();
    }
}
