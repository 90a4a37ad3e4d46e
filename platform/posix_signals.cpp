// Every signal that the layer handles or blocks.
//
// SIGINT, SIGTERM and SIGHUP end a run early, as they would without a
// handler, but first the handler writes out what the report's reader makes
// room for within half a second; the report's side of this is told in
// posix_report.cpp. SIGPIPE and SIGXFSZ are ignored, as Windows has no such
// signals. Raw threads start with every signal blocked, so that these
// signals reach only the thread that runs the walk. The report's writes are
// cut short by a timer of their own, whose signal goes to the writing thread
// alone.
#include "posix_signals.h"
#include "posix_calls.h"
#include "posix_report.h"

#include <time.h>
#include <unistd.h>

namespace {

const int flushed_signals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t flushed_set;

// How long a signal's handler waits for the reader to make room.
const long grace_nanoseconds = 500000000;

// How long a report's write may wait for the reader before it is cut short.
// A signal that ends the run waits for one cut, then the grace above, then
// the cut of the handler's last write: well within a second.
const long write_cut_nanoseconds = 50000000;
timer_t write_timer;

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

// A real-time signal, which nothing else sends.
void let_in_write_timer() {
    sigset_t timer_signal;
    sigemptyset(&timer_signal);
    sigaddset(&timer_signal, SIGRTMIN);
    sigprocmask(SIG_UNBLOCK, &timer_signal, nullptr);
}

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
    report_flush_until(deadline);
    end_by_signal(signal_number);
}

// Does nothing: the write that the signal interrupted returns.
void on_write_timer(int) {}

} // namespace

// A signal that the process was told to ignore stays ignored.
void flush_report_on_signals() {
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

const sigset_t& report_signals() {
    return flushed_set;
}

void ignore_write_signals() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void block_all_signals(sigset_t& before) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
}

void restore_signals(const sigset_t& before) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The timer's signal is aimed at the thread that writes: a signal for the
// process could go to any thread that has it unblocked, and the write would
// wait on.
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
