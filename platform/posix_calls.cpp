// The table of system calls as production makes them.
#include "posix_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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

// The C library knows nothing of this thread, so it shares the starter's
// errno too.
static int clone_raw_thread(int (*body)(void*), void* stack_top, void* argument) {
    return clone(body, stack_top,
                 CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                 argument);
}

static int as_fetched(FetchStep, int result) {
    return result;
}

PosixCalls posix_calls = {
    getdents64,    open_path, open_at,    stat,       access,        fstat, fstatat,
    fcntl_command, pread,     close,      write,      pwritev2,      send,  poll,
    ppoll,         getrlimit, ring_setup, ring_enter, ring_register, mmap,  clone_raw_thread};

PosixTestHooks posix_test_hooks = {as_fetched};
