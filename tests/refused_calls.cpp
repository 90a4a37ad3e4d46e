// Linked into a test build of the scanner: the layer's table of system calls
// refuses io_uring and threads, as a container may, so that the walk opens
// each file itself. tests/refuse does the same with a seccomp filter, but
// not for a program that qemu-user runs, whose own threads the filter would
// refuse too.
#include "platform/posix_calls.h"

#include <errno.h>

namespace {

int refuse_ring(unsigned, io_uring_params*) {
    errno = EPERM;
    return -1;
}

int refuse_thread(int (*)(void*), void*, void*) {
    errno = EAGAIN;
    return -1;
}

// Made before main runs; the table itself is filled in before any code runs.
struct Refusal {
    Refusal() {
        posix_calls.io_uring_setup = refuse_ring;
        posix_calls.clone_thread = refuse_thread;
    }
} refusal;

} // namespace
