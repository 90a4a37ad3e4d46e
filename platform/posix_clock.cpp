// GetTickCount on the monotonic clock, which, like the tick count, no one can
// set back or forward.
#include "../core/kernel32.h"

#include <time.h>

DWORD WINAPI GetTickCount() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The count wraps as Windows' does, at 2^32 milliseconds.
    return (DWORD)((unsigned long long)now.tv_sec * 1000u +
                   (unsigned long long)now.tv_nsec / 1000000u);
}
