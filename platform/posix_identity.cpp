// File identities: CreateFileA with no access, GetFileInformationByHandle
// and CloseHandle on what it gave.
//
// An identity keeps what one stat found. FILE_FLAG_OPEN_REPARSE_POINT takes
// the entry itself, as on Windows: a link is then an identity of its own,
// marked FILE_ATTRIBUTE_REPARSE_POINT; without it, a link is followed to its
// target.
//
// The walk holds the identity of each folder it is inside until that
// folder's subtree is done, one per level (core/walk_depth.h). The first
// folder held, the walk's root, keeps its descriptor, opened with O_PATH by
// its whole path; every identity or search below it is resolved from that
// descriptor through real folders only (posix_beneath.h), and keeps none:
// one descriptor for the whole walk, however deep.
#include "../core/walk_depth.h"
#include "posix_beneath.h"
#include "posix_calls.h"
#include "posix_find.h"
#include "posix_handles.h"
#include "posix_path.h"
#include "posix_readahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct IdentitySlot {
    bool in_use;
    // The folder's descriptor where nothing held lies above it; -1 below one,
    // and for anything but a folder.
    int fd;
    // The path that fd was opened by, as the program gave it, without its
    // literal prefix or a trailing '\'.
    int length;
    char path[MAX_PATH];
    BY_HANDLE_FILE_INFORMATION information;
};

} // namespace

static IdentitySlot identity_slots[walk_depth];

static PosixPath posix_path;

// path without its literal prefix, and the length of the rest without a
// trailing '\'.
static const char* held_form(LPCSTR path, int length, int& held_length) {
    const char* form = without_literal_prefix(path);
    held_length = length - (int)(form - path);
    if (held_length > 0 && form[held_length - 1] == '\\')
        held_length--;
    return form;
}

// Writes the names after a held folder's path into rest, in POSIX form;
// false for an empty, "." or ".." name, which a name-by-name lookup cannot
// take as Windows takes it.
static bool names_below(const char* names, int length, char* rest) {
    if (length == 0) {
        rest[0] = '.';
        rest[1] = '\0';
        return true;
    }
    int start = 0;
    for (int n = 0; n <= length; n++) {
        if (n < length && names[n] != '\\') {
            rest[n] = swap_separator(names[n]);
            continue;
        }
        int name_length = n - start;
        if (name_length == 0 ||
            (names[start] == '.' &&
             (name_length == 1 || (name_length == 2 && names[start + 1] == '.'))))
            return false;
        rest[n] = n < length ? '/' : '\0';
        start = n + 1;
    }
    return true;
}

bool below_held_folder(LPCSTR path, int length, BelowHeld& below) {
    int form_length;
    const char* form = held_form(path, length, form_length);
    const IdentitySlot* deepest = nullptr;
    for (const IdentitySlot& slot : identity_slots) {
        if (!slot.in_use || slot.fd < 0 || slot.length > form_length ||
            (deepest != nullptr && slot.length <= deepest->length))
            continue;
        if (slot.length < form_length && form[slot.length] != '\\')
            continue;
        int n = 0;
        while (n < slot.length && slot.path[n] == form[n])
            n++;
        if (n == slot.length)
            deepest = &slot;
    }
    if (deepest == nullptr)
        return false;
    int skip = deepest->length < form_length ? deepest->length + 1 : form_length;
    below.folder = deepest->fd;
    return names_below(form + skip, form_length - skip, below.rest);
}

// The status of what rest names below a held folder: its last name looked
// up in its parent, which is opened below the folder unless it is the
// folder itself.
static bool stat_below(const BelowHeld& below, bool follow, struct stat& status) {
    const char* rest = below.rest;
    int last_slash = -1;
    for (int n = 0; rest[n] != '\0'; n++)
        if (rest[n] == '/')
            last_slash = n;
    int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (last_slash < 0)
        return posix_calls.fstatat(below.folder, rest, &status, flags) == 0;
    char parent[MAX_PATH];
    memcpy(parent, rest, (size_t)last_slash);
    parent[last_slash] = '\0';
    int fd = open_freeing_descriptors(
        [&] { return open_beneath(below.folder, parent, O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return false;
    bool found = posix_calls.fstatat(fd, rest + last_slash + 1, &status, flags) == 0;
    posix_calls.close(fd);
    return found;
}

// Opens a path that lies below nothing held, by its whole text, and takes
// its status: the descriptor, or -1.
static int open_by_path(LPCSTR path, bool follow, struct stat& status) {
    if (!map_path(path, posix_path))
        return -1;
    int flags = O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd =
        open_freeing_descriptors([&] { return posix_calls.openat(AT_FDCWD, posix_path, flags); });
    if (fd >= 0 && posix_calls.fstat(fd, &status) != 0) {
        posix_calls.close(fd);
        return -1;
    }
    return fd;
}

// The volume serial number is 32 bits wide and a device number 64; both
// halves of the device number count.
static DWORD volume_serial(dev_t device) {
    unsigned long long number = device;
    return (DWORD)(number ^ number >> 32);
}

static void fill_information(IdentitySlot* slot, const struct stat& status) {
    unsigned long long size = (unsigned long long)status.st_size;
    unsigned long long inode = status.st_ino;
    slot->information = {};
    slot->information.dwFileAttributes = windows_attributes(IFTODT(status.st_mode));
    slot->information.dwVolumeSerialNumber = volume_serial(status.st_dev);
    slot->information.nFileSizeHigh = (DWORD)(size >> 32);
    slot->information.nFileSizeLow = (DWORD)size;
    slot->information.nNumberOfLinks = (DWORD)status.st_nlink;
    slot->information.nFileIndexHigh = (DWORD)(inode >> 32);
    slot->information.nFileIndexLow = (DWORD)inode;
}

HANDLE open_identity(LPCSTR path, DWORD flags) {
    IdentitySlot* slot = free_slot(identity_slots);
    if (slot == nullptr)
        return INVALID_HANDLE_VALUE;
    bool follow = !(flags & FILE_FLAG_OPEN_REPARSE_POINT);
    int length = lstrlenA(path);
    struct stat status;
    BelowHeld below;
    int fd = -1;
    if (below_held_folder(path, length, below)) {
        if (!stat_below(below, follow, status))
            return INVALID_HANDLE_VALUE;
    } else if ((fd = open_by_path(path, follow, status)) < 0) {
        return INVALID_HANDLE_VALUE;
    }
    // Only a folder's identity keeps its descriptor.
    bool refused = S_ISDIR(status.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS);
    if (fd >= 0 && (refused || !S_ISDIR(status.st_mode))) {
        posix_calls.close(fd);
        fd = -1;
    }
    if (refused)
        return INVALID_HANDLE_VALUE;
    slot->in_use = true;
    slot->fd = fd;
    const char* form = held_form(path, length, slot->length);
    memcpy(slot->path, form, (size_t)slot->length);
    fill_information(slot, status);
    return slot;
}

bool close_identity(HANDLE handle) {
    IdentitySlot* slot = slot_behind(identity_slots, handle);
    if (slot == nullptr)
        return false;
    slot->in_use = false;
    if (slot->fd >= 0)
        posix_calls.close(slot->fd);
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
