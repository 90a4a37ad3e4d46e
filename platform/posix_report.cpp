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
//
// Poll's promise binds no other writer of the same pipe, such as a second
// scan into it, which may take the room first. A write that then waited
// would wait with the signals blocked, for as long as the reader stalls. So
// a write to a pipe or a socket is one that cannot wait, and one refused for
// want of room goes back to ppoll (write_piece below).
#include "posix_report.h"
#include "posix_calls.h"
#include "posix_signals.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

namespace {

// How a piece of a block goes out. A file or a device takes a whole block
// at once, with write. A pipe takes a write with RWF_NOWAIT, which cannot
// wait and leaves alone the open file description that others share, as
// O_NONBLOCK would not; pipes made by pipe() honour it from Linux 6.4 on,
// FIFOs do not (6.18 still refuses it), and older kernels refuse it for
// both: EOPNOTSUPP, or ENOSYS before 4.6. Where it is refused, the pipe is
// opened anew through /proc/self/fd with O_NONBLOCK, a description of our
// own. Where that is refused too (no /proc, or another user's pipe), the
// write waits as it must, and a signal then waits for the reader if another
// writer took the room. A socket takes MSG_DONTWAIT on every kernel.
enum Way : unsigned char { whole_blocks, nowait_flag, own_description, dont_wait, waiting };

int output_fd = -1;
char report_buffer[65536];
// Set once, when standard output is taken and is no terminal.
bool buffering;
// Set with buffering, and changed only once, as the report's pipe refuses
// RWF_NOWAIT; own_fd is then the description of our own, if any.
Way way = whole_blocks;
int own_fd = -1;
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

// A non-blocking description of the pipe that fd, standard output, is, or
// -1. Only where fd may write, so that it never gives more than the program
// was handed; and only if it is the same pipe, whatever is mounted on /proc.
int open_own_description(int fd) {
    int flags = posix_calls.fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY)
        return -1;
    int own = posix_calls.open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0)
        return -1;
    struct stat ours, theirs;
    if (posix_calls.fstat(own, &ours) != 0 || posix_calls.fstat(fd, &theirs) != 0 ||
        ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino) {
        posix_calls.close(own);
        return -1;
    }
    return own;
}

// A refusal of RWF_NOWAIT itself, not of the write: by the kernel, or by a
// sandbox's filter of system calls. A pipe's write fails with none of these.
bool nowait_refused(int error) {
    return error == EOPNOTSUPP || error == ENOSYS || error == EPERM;
}

// One write of count bytes, or fewer, the way the output takes them.
ssize_t write_piece(const char* bytes, size_t count) {
    switch (way) {
    case nowait_flag: {
        struct iovec piece = {(void*)bytes, count};
        return posix_calls.pwritev2(output_fd, &piece, 1, -1, RWF_NOWAIT);
    }
    case own_description:
        return posix_calls.write(own_fd, bytes, count);
    case dont_wait:
        return posix_calls.send(output_fd, bytes, count, MSG_DONTWAIT);
    case whole_blocks:
    case waiting:
        break;
    }
    return posix_calls.write(output_fd, bytes, count);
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
        // A reader that went away shows as room, and the write then fails.
        // Room taken by another writer, or a non-blocking owner of the
        // output, refuses the write for now, and poll waits again.
        size_t count = (size_t)(buffered - written);
        if (way != whole_blocks && count > PIPE_BUF)
            count = PIPE_BUF;
        ssize_t written_now = write_piece(report_buffer + written, count);
        if (written_now < 0 && way == nowait_flag && nowait_refused(errno)) {
            own_fd = open_own_description(output_fd);
            way = own_fd >= 0 ? own_description : waiting;
            continue;
        }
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

void report_take_output(int fd, ReportOutput kind) {
    output_fd = fd;
    way = kind == report_to_pipe     ? nowait_flag
          : kind == report_to_socket ? dont_wait
                                     : whole_blocks;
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
