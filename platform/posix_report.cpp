// The report, and every signal that the layer handles or blocks, since each
// of them is there for the report.
//
// The report goes to a file, a pipe or a socket in blocks of report_buffer:
// one write per block instead of two or more per line. What was handed over
// is written out when the block fills, when the process ends through
// ExitProcess, and when a signal ends it early.
//
// A signal must end the run even when the report's reader has stopped
// reading, and what went out must be known exactly, so that nothing is
// written twice. So while a block is written the signals are blocked, and
// the handler never comes between a write and the count of what it wrote;
// they come in only while ppoll waits for room. A write that waited for the
// reader would wait with them blocked, and room that poll promised binds no
// other writer of the same pipe, which may take it first. So every write is
// cut short by a timer (make_write_timer): one that would wait returns what
// it wrote, or EINTR, and the loop goes back to ppoll, where a pending
// signal comes in. This serves a file, a pipe, a FIFO and a socket alike,
// and leaves alone the open file description that other processes may
// share, as O_NONBLOCK would not. Where the system gives no timer, each
// write asks only for what poll promised, PIPE_BUF bytes, and only another
// writer of the same pipe can then make it wait.
//
// A write refused for good fails the WriteFile or the CloseHandle that
// made it, with the code that says why (posix_last_error.h), and every one
// after it, since no later block could go out either; what the run does
// then is the program's to decide (core/console.cpp).
//
// The signals:
//   - SIGINT, SIGTERM and SIGHUP end a run early, as they would without a
//     handler, but first the handler writes out what the report's reader
//     makes room for within half a second, then calls the program's console
//     control handler, as Windows calls it for Ctrl-C or a closed console
//     (on_signal). A signal that the process was told to ignore stays
//     ignored.
//   - SIGPIPE and SIGXFSZ are ignored, as Windows has no such signals.
//   - SIGRTMIN is the write timer's, aimed at the thread that writes.
//   - Raw threads start with every signal blocked (start_raw_thread), so
//     that these signals reach only the thread that runs the walk and writes
//     the report.
//
//   the blocks              report_write, report_flush, send_block,
//                           wait_for_room
//   a report refused        refuse, report_refusal, report_sent
//   the ending signals      on_signal, end_by_signal, handle_ending_signals,
//                           SetConsoleCtrlHandler, report_end_by_signal
//   the write timer         make_write_timer, arm_write_timer,
//                           disarm_write_timer
#include "posix_report.h"
#include "posix_calls.h"

#include <atomic>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace {

int output_fd = -1;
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
// Why the output refused the report for good: an errno, or 0 for a write
// that took nothing; -1 while it takes it.
int refusal = -1;

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t ending_set;

// The program's console control handler, if it set one.
PHANDLER_ROUTINE control_handler;
// The signal whose handler runs, once it has written out the report: an
// ExitProcess that the control handler calls ends the process by it.
volatile sig_atomic_t handled_signal;

// The console's event that stands for each ending signal: Ctrl-C for
// SIGINT; for SIGTERM and SIGHUP, the console closed, as by its window or
// the system's shutdown.
DWORD control_event(int signal_number) {
    return signal_number == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
}

// How long a signal's handler waits for the reader to make room.
const long grace_nanoseconds = 500000000;

// How long a report's write may wait for the reader before it is cut short.
// A signal that ends the run waits for one cut, then the grace above, then
// the cut of the handler's last write: well within a second.
const long write_cut_nanoseconds = 50000000;
timer_t write_timer;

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

// Keeps the first cause only: every write after it fails for it.
void refuse(int error) {
    if (refusal < 0)
        refusal = error;
}

// A real-time signal, which nothing else sends.
void let_in_write_timer() {
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, SIGRTMIN);
    sigprocmask(SIG_UNBLOCK, &timer_signal, nullptr);
}

// Does nothing: the write that the signal interrupted returns.
void on_write_timer(int) {}

// A timer that cuts short the calling thread's write while it is armed, so
// that a write which would wait for the report's reader returns what it
// wrote, or fails with EINTR, within write_cut_nanoseconds (twice that at
// worst, since an expiry that comes before the write begins is lost). Its
// signal is aimed at the thread that writes, since a signal for the process
// could go to any thread that has it unblocked, and the write would wait on;
// it is handled by doing nothing and restarting nothing. False if the system
// gave no timer.
bool make_write_timer() {
    struct sigaction action = {};
    action.sa_handler = on_write_timer;
    sigemptyset(&action.sa_mask);
    struct sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGRTMIN;
    event._sigev_un._tid = gettid();
    if (sigaction(SIGRTMIN, &action, nullptr) != 0 ||
        posix_calls.timer_create(CLOCK_MONOTONIC, &event, &write_timer) != 0)
        return false;
    let_in_write_timer();
    return true;
}

// The timer repeats, so that an expiry that comes just before the write
// begins, and interrupts nothing, is followed by one that interrupts it.
void arm_write_timer() {
    struct itimerspec every = {{0, write_cut_nanoseconds}, {0, write_cut_nanoseconds}};
    posix_calls.timer_settime(write_timer, 0, &every, nullptr);
}

void disarm_write_timer() {
    struct itimerspec never = {};
    posix_calls.timer_settime(write_timer, 0, &never, nullptr);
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
// (if any) passes: false then, or when the output refused it for good. A
// write that took less than it was asked waited, or would have: the next
// waits for room first, in ppoll.
bool send_block(const struct timespec* deadline, const sigset_t* wait_mask) {
    bool wait_first = !writes_cut_short;
    while (written < buffered) {
        if (wait_first && !wait_for_room(deadline, wait_mask))
            return false;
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
        if (!for_now) {
            refuse(written_now == 0 ? 0 : error);
            return false;
        }
        wait_first = true;
    }
    return true;
}

// Ends the process by the signal it was sent, as it would have ended
// without a handler. The signal is blocked while its handler runs, and the
// handler would return to a block's write, where it is blocked too;
// unblocked here, it ends the process before the handler returns.
void end_by_signal(int signal_number) {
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

// The handler runs only while the program scans or waits in ppoll, never
// between a write and its count, so written is exact here.
void on_signal(int signal_number) {
    // A handler may be called with every signal blocked, as ThreadSanitizer
    // calls it, and the timer's must come in for the writes below.
    let_in_write_timer();
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += grace_nanoseconds;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    send_block(&deadline, nullptr);
    handled_signal = signal_number;
    if (control_handler != nullptr)
        control_handler(control_event(signal_number));
    end_by_signal(signal_number);
}

// A signal that the process was told to ignore stays ignored.
void handle_ending_signals() {
    sigemptyset(&ending_set);
    for (int signal_number : ending_signals)
        sigaddset(&ending_set, signal_number);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_mask = ending_set;
    for (int signal_number : ending_signals) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            sigaction(signal_number, &action, nullptr);
    }
}

} // namespace

// A ppoll that finds room at once leaves a pending signal pending, so a
// reader that keeps up gets the rest of the block before the signal ends the
// process; one that stalls makes ppoll wait, and the signal comes in there.
bool report_flush() {
    if (refusal >= 0)
        return false;
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending_set, &before);
    bool sent = send_block(nullptr, &before);
    if (sent) {
        sent_before += (unsigned long long)written;
        buffered = 0;
        written = 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return sent;
}

void report_take_output(int fd) {
    output_fd = fd;
    // poll never finds room in a pipe's read end, and would wait for ever:
    // no write is tried there, each fails as write would.
    int flags = posix_calls.fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY)
        refuse(EBADF);
    writes_cut_short = make_write_timer();
    buffering = true;
    handle_ending_signals();
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    if (HandlerRoutine == nullptr)
        return false;
    if (!Add) {
        if (control_handler != HandlerRoutine)
            return false;
        control_handler = nullptr;
        return true;
    }
    control_handler = HandlerRoutine;
    handle_ending_signals();
    return true;
}

void report_end_by_signal() {
    if (handled_signal != 0)
        end_by_signal(handled_signal);
}

void ignore_write_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

bool report_buffering() {
    return buffering;
}

int report_refusal() {
    return refusal;
}

unsigned long long report_sent() {
    return sent_before + (unsigned long long)written;
}

bool report_write(const void* bytes, DWORD count) {
    if (refusal >= 0 || ((DWORD)buffered + count > sizeof report_buffer && !report_flush()))
        return false;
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
        if (count > 0 && !report_flush())
            return false;
    }
    return true;
}
