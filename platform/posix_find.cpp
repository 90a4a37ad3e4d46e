// Directory searches: FindFirstFileA, FindNextFileA and FindClose.
//
// A search lists every entry of one directory, "." and ".." included, for the
// patterns "DIR\*.*" and "DIR\*"; no other pattern is offered. opendir would
// allocate, so each search reads raw entries with getdents64 into a buffer of
// its own slot, in large batches. An entry's type comes from the listing;
// only a link, or a file system that does not say, costs a stat, which
// follows the link, so that a link to a directory is a directory and a
// dangling link is a file that will not open.
#include "../core/kernel32.h"
#include "posix_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct SearchSlot {
    bool in_use;
    int fd;
    long filled; // bytes of entries in buffer
    long next;   // offset of the next entry to hand out
    alignas(8) char buffer[32768];
};

// One search per frame of the walk, with room to spare.
static SearchSlot search_slots[64];

static PosixPath posix_path;

static SearchSlot* search_slot(HANDLE handle) {
    for (SearchSlot& slot : search_slots)
        if (handle == &slot)
            return slot.in_use ? &slot : nullptr;
    return nullptr;
}

static SearchSlot* free_search_slot() {
    for (SearchSlot& slot : search_slots)
        if (!slot.in_use)
            return &slot;
    return nullptr;
}

// "*" and "*.*" both match every name on Windows.
static bool matches_every_name(const char* wildcard) {
    return wildcard[0] == '*' &&
           (wildcard[1] == '\0' ||
            (wildcard[1] == '.' && wildcard[2] == '*' && wildcard[3] == '\0'));
}

// Maps the DIR of "DIR\*.*" or "DIR\*"; false for any other pattern.
static bool map_search_directory(LPCSTR pattern) {
    int length = lstrlenA(pattern);
    if (length >= MAX_PATH)
        return false;
    int mask = length;
    while (mask > 0 && pattern[mask - 1] != '\\')
        mask--;
    if (!matches_every_name(pattern + mask))
        return false;
    // The directory is the pattern up to its last '\', which stays, so that
    // "d:\*.*" names the drive's root; without one it is the current folder.
    char directory[MAX_PATH];
    if (mask == 0) {
        directory[0] = '.';
        directory[1] = '\0';
    } else {
        for (int n = 0; n < mask; n++)
            directory[n] = pattern[n];
        directory[mask] = '\0';
    }
    return map_path(directory, posix_path);
}

static bool refill(SearchSlot* slot) {
    long got;
    do
        got = getdents64(slot->fd, slot->buffer, sizeof slot->buffer);
    while (got < 0 && errno == EINTR);
    slot->filled = got > 0 ? got : 0;
    slot->next = 0;
    return got > 0;
}

static bool is_directory(SearchSlot* slot, const dirent64* entry) {
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat status;
    return fstatat(slot->fd, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Fills data with the next entry; false when the directory is done or
// cannot be read further.
static bool next_entry(SearchSlot* slot, WIN32_FIND_DATAA* data) {
    if (slot->next >= slot->filled && !refill(slot))
        return false;
    const dirent64* entry = (const dirent64*)(slot->buffer + slot->next);
    slot->next += entry->d_reclen;
    *data = {};
    data->dwFileAttributes =
        is_directory(slot, entry) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // A POSIX name is at most 255 bytes, so it always fits.
    int n = 0;
    for (; entry->d_name[n] != '\0' && n < MAX_PATH - 1; n++)
        data->cFileName[n] = entry->d_name[n];
    data->cFileName[n] = '\0';
    map_name_to_windows(data->cFileName);
    return true;
}

static void end_search(SearchSlot* slot) {
    close(slot->fd);
    slot->in_use = false;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    SearchSlot* slot = free_search_slot();
    if (slot == nullptr || !map_search_directory(lpFileName))
        return INVALID_HANDLE_VALUE;
    slot->fd = open(posix_path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (slot->fd < 0)
        return INVALID_HANDLE_VALUE;
    slot->in_use = true;
    slot->filled = 0;
    slot->next = 0;
    if (!next_entry(slot, lpFindFileData)) {
        end_search(slot);
        return INVALID_HANDLE_VALUE;
    }
    return slot;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
    SearchSlot* slot = search_slot(hFindFile);
    return slot != nullptr && next_entry(slot, lpFindFileData);
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    SearchSlot* slot = search_slot(hFindFile);
    if (slot == nullptr)
        return false;
    end_search(slot);
    return true;
}
