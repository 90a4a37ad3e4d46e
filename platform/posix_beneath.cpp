// Folders opened below a held one without following a link.
//
// openat2 (Linux 5.6) does it in one call, as cheap as the open by path it
// replaces, and is tried first. Where it is missing, or a container's filter
// refuses it (ENOSYS, or EPERM from older seccomp profiles), the names are
// opened one by one, each with O_NOFOLLOW from the last: a call per name
// where one would do, so it is the fallback and not the rule. The first
// refusal is remembered, so that a run asks once.
#include "posix_beneath.h"
#include "posix_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <unistd.h>

// The kernel offers no openat2, or this process may not call it.
static bool without_openat2;

// Opens each name of rest from the folder the one before it opened; the
// folders between are held only with O_PATH, since nothing is read there.
static int open_names(int folder, const char* rest, int flags) {
    int at = folder;
    for (;;) {
        // One byte more than a name may hold, so that a longer one fails
        // as the kernel fails it rather than open a shorter name.
        char name[NAME_MAX + 2];
        int length = 0;
        for (; *rest != '\0' && *rest != '/'; rest++)
            if (length <= NAME_MAX)
                name[length++] = *rest;
        name[length] = '\0';
        bool last = *rest == '\0';
        int next = last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = posix_calls.openat(at, name, next);
        if (at != folder) {
            int error = errno;
            posix_calls.close(at);
            errno = error;
        }
        if (fd < 0 || last)
            return fd;
        at = fd;
        rest++;
    }
}

int open_beneath(int folder, const char* rest, int flags) {
    if (!without_openat2) {
        open_how how = {};
        how.flags = (unsigned)flags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        int fd = posix_calls.openat2(folder, rest, &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the lookup, which the names one
        // by one do not mind.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EAGAIN))
            return fd;
        without_openat2 = errno != EAGAIN;
    }
    return open_names(folder, rest, flags);
}
