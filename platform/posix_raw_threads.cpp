// The system calls of the layer's raw threads, made directly, without the
// C library's wrappers, which set errno.
#include "posix_raw_threads.h"
#include "posix_calls.h"
#include "posix_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)

static long system_call(long number, long a, long b, long c, long d) {
    register long r10 asm("r10") = d;
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

#elif defined(__aarch64__)

static long system_call(long number, long a, long b, long c, long d) {
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}

#else
#define NO_DIRECT_CALLS
static long system_call(long, long, long, long, long) {
    return -ENOSYS;
}
#endif

bool raw_threads_offered() {
#ifdef NO_DIRECT_CALLS
    return false;
#else
    return true;
#endif
}

bool start_raw_thread(int (*body)(void*), void* argument, unsigned char* stack, size_t size) {
    // The new thread takes the starter's signal mask.
    sigset_t before;
    block_all_signals(before);
    // Stacks grow down, from an end aligned as calls expect.
    unsigned char* top = stack + (size & ~(size_t)15);
    bool started = posix_calls.clone_thread(body, top, argument) > 0;
    restore_signals(before);
    return started;
}

#ifndef SIGSCAN_LIBC_THREADS

int raw_openat(int directory, const char* name, int flags) {
    return (int)system_call(SYS_openat, directory, (long)name, flags, 0);
}

int raw_fstat(int fd, struct stat* status) {
    return (int)system_call(SYS_fstat, fd, (long)status, 0, 0);
}

ssize_t raw_pread(int fd, void* buffer, size_t size, off_t offset) {
    return system_call(SYS_pread64, fd, (long)buffer, (long)size, offset);
}

int raw_close(int fd) {
    return (int)system_call(SYS_close, fd, 0, 0, 0);
}

#else

// Under the sanitizers the threads are the C library's, each with an errno
// of its own, and the calls go through the library, so that the sanitizers
// see each descriptor's life and each read's bytes.

static long or_error(long result) {
    return result < 0 ? -errno : result;
}

int raw_openat(int directory, const char* name, int flags) {
    return (int)or_error(openat(directory, name, flags));
}

int raw_fstat(int fd, struct stat* status) {
    return (int)or_error(fstat(fd, status));
}

ssize_t raw_pread(int fd, void* buffer, size_t size, off_t offset) {
    return or_error(pread(fd, buffer, size, offset));
}

int raw_close(int fd) {
    return (int)or_error(close(fd));
}

#endif

void raw_futex_wait(std::atomic<unsigned>& word, unsigned seen) {
    system_call(SYS_futex, (long)&word, FUTEX_WAIT_PRIVATE, seen, 0);
}

void raw_futex_wake(std::atomic<unsigned>& word, int count) {
    system_call(SYS_futex, (long)&word, FUTEX_WAKE_PRIVATE, count, 0);
}
