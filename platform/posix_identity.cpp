// File identities: CreateFileA with no access, GetFileInformationByHandle
// and CloseHandle on what it gave.
//
// Nothing is opened: a handle keeps what one stat of the path found, so an
// identity costs one system call and closing it none. The stat follows links,
// as an open on Windows follows them to their target.
#include "posix_calls.h"
#include "posix_handles.h"
#include "posix_path.h"

#include <sys/stat.h>

namespace {

struct IdentitySlot {
    bool in_use;
    BY_HANDLE_FILE_INFORMATION information;
};

} // namespace

// The walk holds one at a time.
static IdentitySlot identity_slots[4];

static PosixPath posix_path;

// The volume serial number is 32 bits wide and a device number 64; both
// halves of the device number count.
static DWORD volume_serial(dev_t device) {
    unsigned long long number = device;
    return (DWORD)(number ^ number >> 32);
}

HANDLE open_identity(LPCSTR path, DWORD flags) {
    IdentitySlot* slot = free_slot(identity_slots);
    struct stat status;
    if (slot == nullptr || !map_path(path, posix_path) ||
        posix_calls.stat(posix_path, &status) != 0)
        return INVALID_HANDLE_VALUE;
    bool is_directory = S_ISDIR(status.st_mode);
    if (is_directory && !(flags & FILE_FLAG_BACKUP_SEMANTICS))
        return INVALID_HANDLE_VALUE;
    unsigned long long size = (unsigned long long)status.st_size;
    unsigned long long inode = status.st_ino;
    slot->in_use = true;
    slot->information = {};
    slot->information.dwFileAttributes =
        is_directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    slot->information.dwVolumeSerialNumber = volume_serial(status.st_dev);
    slot->information.nFileSizeHigh = (DWORD)(size >> 32);
    slot->information.nFileSizeLow = (DWORD)size;
    slot->information.nNumberOfLinks = (DWORD)status.st_nlink;
    slot->information.nFileIndexHigh = (DWORD)(inode >> 32);
    slot->information.nFileIndexLow = (DWORD)inode;
    return slot;
}

bool close_identity(HANDLE handle) {
    IdentitySlot* slot = slot_behind(identity_slots, handle);
    if (slot == nullptr)
        return false;
    slot->in_use = false;
    return true;
}

// Only an identity handle answers: sigscan asks no other.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile,
                                       BY_HANDLE_FILE_INFORMATION* lpFileInformation) {
    IdentitySlot* slot = slot_behind(identity_slots, hFile);
    if (slot == nullptr)
        return false;
    *lpFileInformation = slot->information;
    return true;
}
