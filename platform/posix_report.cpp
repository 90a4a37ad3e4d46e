// The report on a file, a pipe or a socket, in blocks of report_buffer: one
// write per block instead of two or more per line. What was handed over is
// written out when the block fills, when the process ends through
// ExitProcess, and when SIGINT, SIGTERM or SIGHUP ends it early
// (posix_signals.cpp).
//
// A signal must end the run even when the report's reader has stopped
// reading, and what went out must be known exactly, so that nothing is
// written twice. So while a block is written the three signals are blocked,
// and the handler never comes between a write and the count of what it
// wrote; they come in only while ppoll waits for room. A write that waited
// for the reader would wait with them blocked, and room that poll promised
// binds no other writer of the same pipe, which may take it first. So every
// write is cut short by a timer (make_write_timer): one that would wait
// returns what it wrote, or EINTR, and the loop goes back to ppoll, where a
// pending signal comes in. This serves a file, a pipe, a FIFO and a socket
// alike, and leaves alone the open file description that other processes
// may share, as O_NONBLOCK would not. Where the system gives no timer, each
// write asks only for what poll promised, PIPE_BUF bytes, and only another
// writer of the same pipe can then make it wait.
//
// A write refused for good ends the run at once, since no later block could
// go out either (report_write in posix_report.h).
#include "posix_report.h"
#include "posix_calls.h"
#include "posix_signals.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace {

int output_fd = -1;
const char* program_name = "sigscan";
char report_buffer[65536];
// Set once, when standard output is taken and is no terminal.
bool buffering;
// Set with buffering, if the system gave the timer.
bool writes_cut_short;
// Bytes of report_buffer handed over. Raised only after the bytes are in
// place, so that a signal handler never writes a torn piece.
volatile sig_atomic_t buffered;
// Bytes at the start of report_buffer already written, kept exact for the
// handler to go on from.
volatile sig_atomic_t written;
// Bytes of the report written in the blocks before this one.
unsigned long long sent_before;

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

// The reader has stopped reading for good: the pipe's or socket's other
// end is closed.
bool reader_gone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

// Why the output refused the report, as the end of the line that says so.
const char* refusal_cause(int error) {
    switch (error) {
    case ENOSPC:
        return "no space left on the device";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file reached its size limit";
    case EIO:
        return "input/output error";
    case EBADF:
        return "standard output is not open for writing";
    case EPERM:
    case EACCES:
        return "writing was refused: permission denied";
    case 0:
        return "the output took no more bytes";
    default:
        return nullptr;
    }
}

// The one line that tells of a report cut short. Every piece fits.
char line[256];
size_t line_length;

void put(const char* text) {
    for (; *text != '\0' && line_length < sizeof line - 1; text++)
        line[line_length++] = *text;
}

void put_decimal(unsigned long long value) {
    char digits[21];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && line_length < sizeof line - 1)
        line[line_length++] = digits[--count];
}

// Ends the run for a write refused for good, as report_write says.
[[noreturn]] void end_cut_short(int error) {
    if (reader_gone(error))
        _exit(0);
    put(program_name);
    put(": the output was cut short after ");
    put_decimal(sent_before + (unsigned long long)written);
    put(" bytes: ");
    if (const char* cause = refusal_cause(error)) {
        put(cause);
    } else {
        put("write error ");
        put_decimal((unsigned long long)error);
    }
    line[line_length++] = '\n';
    (void)!posix_calls.write(2, line, line_length);
    _exit(report_cut_status);
}

// Waits until the output has room, or deadline (if any) passes: false then.
// Signals come in only here, with wait_mask (if any) as the mask.
bool wait_for_room(const struct timespec* deadline, const sigset_t* wait_mask) {
    for (;;) {
        struct timespec left;
        if (deadline != nullptr && !time_until(*deadline, &left))
            return false;
        // A reader that went away, or an output that fails, shows as room,
        // and the write then tells why.
        struct pollfd ready = {output_fd, POLLOUT, 0};
        int polled = posix_calls.ppoll(&ready, 1, deadline != nullptr ? &left : nullptr, wait_mask);
        if (polled > 0)
            return true;
        if (polled == 0 || errno == EINTR)
            continue;
        // ppoll failed for want of memory: the signals come in between two
        // changes of the mask, and the write goes on, cut short as ever.
        if (wait_mask != nullptr) {
            sigset_t held;
            sigprocmask(SIG_SETMASK, wait_mask, &held);
            sigprocmask(SIG_SETMASK, &held, nullptr);
        }
        return true;
    }
}

// Writes the block from written up to buffered, until it is out or deadline
// (if any) passes. A write that took less than it was asked waited, or would
// have: the next waits for room first, in ppoll.
void send_block(const struct timespec* deadline, const sigset_t* wait_mask) {
    bool wait_first = !writes_cut_short;
    while (written < buffered) {
        if (wait_first && !wait_for_room(deadline, wait_mask))
            return;
        size_t count = (size_t)(buffered - written);
        if (!writes_cut_short && count > PIPE_BUF)
            count = PIPE_BUF;
        if (writes_cut_short)
            arm_write_timer();
        ssize_t written_now = posix_calls.write(output_fd, report_buffer + written, count);
        int error = errno;
        if (writes_cut_short)
            disarm_write_timer();
        if (written_now > 0)
            written = written + (sig_atomic_t)written_now;
        // Cut short, or refused for now: by a non-blocking owner of the
        // output, or for room that another writer took.
        bool for_now = written_now > 0 || error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
        if (!for_now && deadline != nullptr)
            return;
        if (!for_now)
            end_cut_short(written_now == 0 ? 0 : error);
        wait_first = true;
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
    sent_before += (unsigned long long)written;
    buffered = 0;
    written = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The handler runs only while the program scans or waits in ppoll, never
// between a write and its count, so written is exact here.
void report_flush_until(const struct timespec& deadline) {
    send_block(&deadline, nullptr);
}

void report_name_program(const char* program) {
    program_name = program;
}

void report_take_output(int fd) {
    output_fd = fd;
    // poll never finds room in a pipe's read end, and would wait for ever.
    int flags = posix_calls.fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY)
        end_cut_short(EBADF);
    writes_cut_short = make_write_timer();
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
