// The table of system calls as production makes them.
#include "posix_calls.h"
#include "posix_raw_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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

static int open_at2(int directory, const char* path, open_how* how, size_t size) {
    return (int)syscall(__NR_openat2, directory, path, how, size);
}

static int fcntl_command(int fd, int command) {
    return fcntl(fd, command);
}

static int ioctl_pointer(int fd, unsigned long request, void* argument) {
    return ioctl(fd, request, argument);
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

static int as_fetched(FetchStep, int result) {
    return result;
}

static unsigned as_posted(unsigned posted, unsigned) {
    return posted;
}

#ifdef SIGSCAN_ASSERTIONS
// A line on standard error, and an end that no handler of the layer's
// catches, so that a test sees the fault by its name.
static void report_fault(const char* what) {
    static const char head[] = "sigscan: a fault of the POSIX layer: ";
    (void)!write(2, head, sizeof head - 1);
    (void)!write(2, what, strlen(what));
    (void)!write(2, "\n", 1);
    abort();
}
#else
// The caller gives up what the count was of; the run goes on.
static void report_fault(const char*) {}
#endif

PosixCalls posix_calls = {getdents64, open_path, open_at,          open_at2,      stat,
                          access,     fstat,     fstatat,          fcntl_command, pread,
                          close,      write,     timer_create,     timer_settime, poll,
                          ppoll,      getrlimit, ring_setup,       ring_enter,    ring_register,
                          mmap,       mprotect,  clone_raw_thread, ioctl_pointer};

PosixTestHooks posix_test_hooks = {as_fetched, as_posted, report_fault};
