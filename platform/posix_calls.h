// The system calls of the layer that a test may replace, to make the
// platform answer as a rarer system would: a file system that reports no
// entry types, a descriptor limit met in the middle of a folder, a read that
// comes back short, a ring that fails halfway, a thread that cannot start.
// Production code calls them through this table and never changes it.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct io_uring_params;

// The steps of fetching a file ahead whose results a test may change.
enum FetchStep : unsigned char { fetch_open, fetch_read };

struct PosixCalls {
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
    int (*openat)(int directory, const char* path, int flags);
    int (*stat)(const char* path, struct stat* status);
    int (*fstat)(int fd, struct stat* status);
    int (*close)(int fd);
    int (*io_uring_setup)(unsigned entries, io_uring_params* params);
    int (*io_uring_enter)(int ring, unsigned to_submit, unsigned min_complete, unsigned flags);
    // Starts a thread of the process's own on stack_top that runs
    // body(argument): a thread id, or -1 with errno set.
    int (*start_thread)(int (*body)(void*), void* stack_top, void* argument);
    // What an open or a read done ahead came to: a descriptor or the bytes
    // read, or -errno. Each result passes through here, whether a ring's
    // completion holds it or a worker thread's system call gave it, so that
    // a test can change it there; a worker calls it, so a replacement must
    // leave errno alone.
    int (*fetch_result)(FetchStep step, int result);
};

extern PosixCalls posix_calls;
