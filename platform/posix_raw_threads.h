// Raw threads of the layer's own, for work that waits on the disk: started on
// static stacks, since the C library's own thread start allocates, and so
// unknown to the C library. Such a thread shares errno with the thread that
// started it, so it makes no call that may set errno: its system calls are
// the ones below, which answer -errno instead.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>

// False where the calls below are not offered; no thread is started there.
bool raw_threads_offered();

// Starts body(argument) on stack, with every signal blocked in it, so that
// signals reach the threads that expect them. False when the system
// refuses.
bool start_raw_thread(int (*body)(void*), void* argument, unsigned char* stack, size_t size);

// How the table's clone_thread (posix_calls.h) starts a raw thread.
int clone_raw_thread(int (*body)(void*), void* stack_top, void* argument);

int raw_openat(int directory, const char* name, int flags);
int raw_fstat(int fd, struct stat* status);
ssize_t raw_pread(int fd, void* buffer, size_t size, off_t offset);
int raw_close(int fd);

// Sleeps while word holds seen; may also return early, so the caller looks
// again.
void raw_futex_wait(std::atomic<unsigned>& word, unsigned seen);
// Wakes up to count threads sleeping on word.
void raw_futex_wake(std::atomic<unsigned>& word, int count);
