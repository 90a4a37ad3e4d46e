// The system calls of the layer, which a test may replace to make the
// platform answer as a rarer system would: a file system that reports no
// entry types, a descriptor limit met in the middle of a folder, a read or a
// write that comes back short, an output that refuses a write for now or for
// good, a timer that cannot be made, a ring that fails halfway, a thread
// that cannot start. Production code calls
// them through this table and never changes it, so the entries below are
// the faults that a test can make.
//
// Some calls stay outside, each for its reason:
//   - isatty, which tells the kind of output; a test sets up a terminal, a
//     pipe or a file for real, and a failure means "no terminal", a true
//     answer;
//   - sigaction, sigprocmask, raise and signal, which fail only for
//     arguments the layer never passes, and clock_gettime of the monotonic
//     clock and gettid, which do not fail;
//   - _exit, which does not return, and getenv, which reads the environment
//     that a test sets itself;
//   - the calls of the layer's raw threads, made without the C library
//     (posix_raw_threads.h), whose results pass through the test hook
//     below instead;
#pragma once

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct io_uring_params;
struct open_how;
struct rlimit;

// The steps of fetching a file ahead whose results a test may change.
enum FetchStep : unsigned char { fetch_open, fetch_read };

struct PosixCalls {
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
    // A directory to search, by its path.
    int (*open)(const char* path, int flags);
    int (*openat)(int directory, const char* path, int flags);
    // A folder below another, resolved as how says (posix_beneath.h).
    int (*openat2)(int directory, const char* path, open_how* how, size_t size);
    int (*stat)(const char* path, struct stat* status);
    int (*access)(const char* path, int mode);
    int (*fstat)(int fd, struct stat* status);
    int (*fstatat)(int directory, const char* path, struct stat* status, int flags);
    // fcntl for a command that takes no argument.
    int (*fcntl)(int fd, int command);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    int (*close)(int fd);
    // The report's calls (write, ppoll and timer_settime) are also made in
    // a signal handler, which writes out the report before the process
    // ends: a replacement must be async-signal-safe.
    ssize_t (*write)(int fd, const void* bytes, size_t count);
    // The timer that cuts short a report's write that waits for its reader.
    int (*timer_create)(clockid_t clock, struct sigevent* event, timer_t* timer);
    int (*timer_settime)(timer_t timer, int flags, const struct itimerspec* value,
                         struct itimerspec* old);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout);
    int (*ppoll)(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask);
    // The descriptor limit, by which the read-ahead sizes its jobs.
    int (*getrlimit)(int resource, struct rlimit* limit);
    int (*io_uring_setup)(unsigned entries, io_uring_params* params);
    int (*io_uring_enter)(int ring, unsigned to_submit, unsigned min_complete, unsigned flags);
    int (*io_uring_register)(int ring, unsigned opcode, void* argument, unsigned count);
    // The ring's areas, shared with the kernel.
    void* (*mmap)(void* address, size_t size, int protection, int flags, int fd, off_t offset);
    // The guards below the raw threads' stacks.
    int (*mprotect)(void* address, size_t size, int protection);
    // Starts a raw thread, one that shares everything with the process but
    // its stack, on stack_top, running body(argument): a thread id, or -1
    // with errno set.
    int (*clone_thread)(int (*body)(void*), void* stack_top, void* argument);
    // ioctl for a request that takes a pointer: the terminal's size.
    int (*ioctl)(int fd, unsigned long request, void* argument);
};

extern PosixCalls posix_calls;

// Not a system call: the places where a test may change what the platform
// saw, beside the calls that it makes.
struct PosixTestHooks {
    // What an open or a read done ahead came to: a descriptor or the bytes
    // read, or -errno. Each result passes through here, whether a ring's
    // completion holds it or a raw thread's system call gave it; a raw
    // thread calls it, so a replacement must leave errno alone.
    int (*fetch_result)(FetchStep step, int result);
    // How far the kernel has posted completions, as the ring reads it before
    // each reap (posted, the tail of its completion queue; reaped, its
    // head): a test may show the newest ones later, as a slower kernel would
    // post them, by giving a count between the two.
    unsigned (*completions_posted)(unsigned posted, unsigned reaped);
    // A count of the layer's own that the system contradicts (what, in a
    // few words): a fault of the layer, never of the system. The test builds
    // end the process here, as an assertion does; a release build, or a
    // replacement that returns, goes on without what the count was of.
    void (*layer_fault)(const char* what);
};

extern PosixTestHooks posix_test_hooks;
