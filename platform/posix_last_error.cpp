// The code of the last call that failed. Only the walk's thread makes the
// calls that set it; the read-ahead's threads never do.
#include "posix_last_error.h"

#include <errno.h>

namespace {

DWORD last_error;

struct Mapped {
    int error;
    DWORD windows;
};

const Mapped mapped[] = {
    {0, ERROR_WRITE_FAULT},
    {EPIPE, ERROR_BROKEN_PIPE},
    // A socket's reader closed it with bytes unread.
    {ECONNRESET, ERROR_NO_DATA},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EIO, ERROR_IO_DEVICE},
    {EBADF, ERROR_INVALID_HANDLE},
    {EPERM, ERROR_ACCESS_DENIED},
    {EACCES, ERROR_ACCESS_DENIED},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EMSGSIZE, WSAEMSGSIZE},
};

} // namespace

void set_last_error(DWORD error) {
    last_error = error;
}

DWORD windows_error(int error) {
    for (const Mapped& pair : mapped)
        if (pair.error == error)
            return pair.windows;
    return APPLICATION_ERROR_BIT | (DWORD)error;
}

DWORD WINAPI GetLastError() {
    return last_error;
}
