// The system calls of the layer that a test may replace, to make the
// platform answer as a rarer system would: a file system that reports no
// entry types, for one. Production code calls them through this table and
// never changes it.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct PosixCalls {
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
};

extern PosixCalls posix_calls;
