// The system calls of the layer that a test may replace, to make the
// platform answer as a rarer system would: a file system that reports no
// entry types, a descriptor limit met in the middle of a folder, a read that
// comes back short, a ring that fails halfway. Production code calls them
// through this table and never changes it.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct io_uring_params;

struct PosixCalls {
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
    int (*openat)(int directory, const char* path, int flags);
    int (*stat)(const char* path, struct stat* status);
    int (*fstat)(int fd, struct stat* status);
    int (*close)(int fd);
    int (*io_uring_setup)(unsigned entries, io_uring_params* params);
    int (*io_uring_enter)(int ring, unsigned to_submit, unsigned min_complete, unsigned flags);
    // The ring's answer to an open or a read that the read-ahead asked of it
    // (opcode IORING_OP_OPENAT or IORING_OP_READ), as the completion holds
    // it. No system call gives it, so this is where a test changes it.
    int (*ring_result)(unsigned char opcode, int result);
};

extern PosixCalls posix_calls;
