// The table of system calls as production makes them.
#include "posix_calls.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// open and fcntl take a variable argument list, which no entry has.
static int open_path(const char* path, int flags) {
    return open(path, flags);
}

static int open_at(int directory, const char* path, int flags) {
    return openat(directory, path, flags);
}

static int fcntl_command(int fd, int command) {
    return fcntl(fd, command);
}

static int ring_setup(unsigned entries, io_uring_params* params) {
    return (int)syscall(__NR_io_uring_setup, entries, params);
}

static int ring_register(int ring, unsigned opcode, void* argument, unsigned count) {
    return (int)syscall(__NR_io_uring_register, ring, opcode, argument, count);
}

static int ring_enter(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    return (int)syscall(__NR_io_uring_enter, ring, to_submit, min_complete, flags, nullptr, 0);
}

#ifndef SIGSCAN_LIBC_THREADS

// The C library knows nothing of this thread, so it shares the starter's
// errno too.
static int start_thread(int (*body)(void*), void* stack_top, void* argument) {
    return clone(body, stack_top,
                 CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                 argument);
}

#else

// The sanitizers' builds start the same bodies as the C library's
// threads, on stacks of the library's, since the sanitizers follow only the
// threads that the library starts. The shipped programs never take this
// path: the library's start allocates.
#include <pthread.h>

#include <atomic>

struct ThreadStart {
    int (*body)(void*);
    void* argument;
};
static ThreadStart thread_starts[64];
static std::atomic<unsigned> thread_starts_taken;

static void* run_thread_start(void* start) {
    ThreadStart& thread = *(ThreadStart*)start;
    thread.body(thread.argument);
    return nullptr;
}

static int start_thread(int (*body)(void*), void*, void* argument) {
    unsigned taken = thread_starts_taken.fetch_add(1);
    if (taken >= sizeof thread_starts / sizeof thread_starts[0]) {
        errno = EAGAIN;
        return -1;
    }
    thread_starts[taken] = {body, argument};
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int refused = pthread_create(&thread, &detached, run_thread_start, &thread_starts[taken]);
    pthread_attr_destroy(&detached);
    if (refused != 0) {
        errno = refused;
        return -1;
    }
    return 1;
}

#endif

static int as_fetched(FetchStep, int result) {
    return result;
}

PosixCalls posix_calls = {getdents64, open_path,    open_at,       stat,          access,
                          fstat,      fstatat,      fcntl_command, pread,         close,
                          write,      timer_create, timer_settime, poll,          ppoll,
                          getrlimit,  ring_setup,   ring_enter,    ring_register, mmap,
                          mprotect,   start_thread};

PosixTestHooks posix_test_hooks = {as_fetched};
