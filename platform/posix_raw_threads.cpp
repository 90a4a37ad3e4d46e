// The layer's raw threads: their start, and their system calls, made
// directly, without the C library's wrappers, which set errno. The
// sanitizers' builds (SIGSCAN_LIBC_THREADS) start them and make their calls
// through the C library instead, in the second half of the file.
#include "posix_raw_threads.h"
#include "posix_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)

static constexpr bool direct_calls = true;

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

static constexpr bool direct_calls = true;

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

static constexpr bool direct_calls = false;

static long system_call(long, long, long, long, long) {
    return -ENOSYS;
}
#endif

bool raw_threads_offered() {
    return direct_calls;
}

bool start_raw_thread(int (*body)(void*), void* argument, unsigned char* stack, size_t size) {
    // The new thread takes the starter's signal mask: every signal is
    // blocked in it (the signals, posix_report.cpp).
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    // Stacks grow down, from an end aligned as calls expect.
    unsigned char* top = stack + (size & ~(size_t)15);
    bool started = posix_calls.clone_thread(body, top, argument) > 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return started;
}

#ifndef SIGSCAN_LIBC_THREADS

// The C library knows nothing of this thread, so it shares the starter's
// errno too.
int clone_raw_thread(int (*body)(void*), void* stack_top, void* argument) {
    return clone(body, stack_top,
                 CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                 argument);
}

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

// The sanitizers' builds start the same bodies as the C library's threads,
// on stacks of the library's, since the sanitizers follow only the threads
// that the library starts; the shipped programs never do, since the
// library's start allocates. Each such thread has an errno of its own, and
// its calls go through the library, so that the sanitizers see each
// descriptor's life and each read's bytes.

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

int clone_raw_thread(int (*body)(void*), void*, void* argument) {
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
