// The table of system calls as production makes them.
#include "posix_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

static int open_at(int directory, const char* path, int flags) {
    return openat(directory, path, flags);
}

static int ring_setup(unsigned entries, io_uring_params* params) {
    return (int)syscall(__NR_io_uring_setup, entries, params);
}

static int ring_enter(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    return (int)syscall(__NR_io_uring_enter, ring, to_submit, min_complete, flags, nullptr, 0);
}

static int as_completed(unsigned char, int result) {
    return result;
}

PosixCalls posix_calls = {getdents64, open_at,    stat,       fstat,
                          close,      ring_setup, ring_enter, as_completed};
