// Files opened for reading, as CreateFileA and its companions see them.
//
// Only regular files open: a directory fails as it does on Windows, and a
// FIFO, socket or device fails too, without being opened, since opening one
// can release a waiting writer or set a device going, and reading one could
// block or has no contents to judge; so does one that a link leads to, even
// when the link is turned to it between the look and the open
// (open_located). One renamed itself over a listed regular file after the
// listing may still be opened, since no flag refuses it at the open, but it
// is never read (open_checked). A seek only records the
// position, so that a seek and a read cost one positioned read.
#include "posix_calls.h"
#include "posix_console.h"
#include "posix_find.h"
#include "posix_handles.h"
#include "posix_last_error.h"
#include "posix_path.h"
#include "posix_readahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

FileSlot file_slots[file_slot_count];

FileSlot* file_slot(HANDLE handle) {
    return slot_behind(file_slots, handle);
}

// The mapped path of the file being opened.
static PosixPath posix_path;

// What the read-ahead fetched for the file of each slot that it served, and
// the entry its search found, which a read that the window cannot answer
// opens.
static Fetched fetched_files[file_slot_count];
static FoundEntry found_files[file_slot_count];

static int open_in(int directory, const char* name, int flags) {
    return open_freeing_descriptors([&] { return posix_calls.openat(directory, name, flags); });
}

// "/proc/self/fd/" and the number of fd.
static void write_fd_path(int fd, char (&path)[32]) {
    const char prefix[] = "/proc/self/fd/";
    int length = sizeof prefix - 1;
    memcpy(path, prefix, (size_t)length);
    char digits[12];
    int count = 0;
    do
        digits[count++] = (char)('0' + fd % 10);
    while ((fd /= 10) > 0);
    while (count > 0)
        path[length++] = digits[--count];
    path[length] = '\0';
}

// The regular file behind located, a descriptor opened with O_PATH, opened
// for reading: through /proc/self/fd, which opens that very file and looks
// up no name again. Where /proc is missing, the name is opened again
// without following a link, so that a file reached through a link fails
// there rather than open what its link leads to by then.
static int reopen_regular(int located, const struct stat& found, int directory, const char* name) {
    char path[32];
    write_fd_path(located, path);
    int fd = open_in(AT_FDCWD, path, file_open_flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = open_in(directory, name, regular_file_open_flags);
    struct stat status;
    if (fd >= 0 && (posix_calls.fstat(fd, &status) != 0 || status.st_dev != found.st_dev ||
                    status.st_ino != found.st_ino)) {
        posix_calls.close(fd);
        return -1;
    }
    return fd;
}

// A name that may be a link, or of unknown type: it is located with O_PATH,
// which follows a link yet opens nothing for real, so that no FIFO's
// writer is released and no device set going, and only a regular file
// found there is opened.
static int open_located(int directory, const char* name) {
    int located = open_in(directory, name, O_PATH | O_CLOEXEC);
    if (located < 0)
        return -1;
    struct stat status;
    int fd = -1;
    if (posix_calls.fstat(located, &status) == 0 && S_ISREG(status.st_mode))
        fd = reopen_regular(located, status, directory, name);
    posix_calls.close(located);
    return fd;
}

// Only what is known to be a regular file is opened: a listed regular file
// (regular_file_open_flags); a listed link, a link found in a regular file's
// place, or an entry of unknown type, once what it leads to was found to be
// one (open_located).
static int open_regular(int directory, const char* name, unsigned char type) {
    if (type == DT_REG) {
        int fd = open_in(directory, name, regular_file_open_flags);
        if (fd >= 0 || errno != ELOOP)
            return fd;
    } else if (type != linked_file && type != DT_UNKNOWN && type != DT_LNK) {
        return -1;
    }
    return open_located(directory, name);
}

// What was opened is checked again, since the name may lead elsewhere by
// then: a descriptor of a regular file, with its status, or -1.
static int open_checked(int directory, const char* name, unsigned char type, struct stat& status) {
    int fd = open_regular(directory, name, type);
    if (fd < 0)
        return -1;
    if (posix_calls.fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        posix_calls.close(fd);
        return -1;
    }
    return fd;
}

static FileSlot* open_file(FileSlot* slot, int directory, const char* name, unsigned char type) {
    struct stat status;
    int fd = open_checked(directory, name, type, status);
    if (fd < 0)
        return nullptr;
    *slot = {true, true, fd, (unsigned long long)status.st_size, 0};
    return slot;
}

static FileSlot* take_found_file(FileSlot* slot, const FoundEntry& entry) {
    Fetched& fetched = fetched_files[slot - file_slots];
    readahead_take(entry.place, fetched);
    if (fetched.outcome == Fetched::not_regular)
        return nullptr;
    if (fetched.outcome == Fetched::not_fetched)
        return open_file(slot, entry.directory, entry.name, entry.type);
    found_files[slot - file_slots] = entry;
    *slot = {true, true, -1, fetched.size, 0};
    return slot;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPVOID,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // Asking for no access opens nothing: the handle holds an identity alone.
    if (dwDesiredAccess == 0 && dwCreationDisposition == OPEN_EXISTING)
        return open_identity(lpFileName, dwFlagsAndAttributes);
    if (dwDesiredAccess != GENERIC_READ || dwCreationDisposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;
    FileSlot* slot = free_slot(file_slots, std_slot_count);
    if (slot == nullptr)
        return INVALID_HANDLE_VALUE;
    // The file that the walk was just given was read ahead, or opens
    // relative to its directory.
    if (const FoundEntry* entry = found_entry(lpFileName))
        slot = take_found_file(slot, *entry);
    else if (map_path(lpFileName, posix_path))
        slot = open_file(slot, AT_FDCWD, posix_path, DT_UNKNOWN);
    else
        slot = nullptr;
    return slot != nullptr ? slot : INVALID_HANDLE_VALUE;
}

static FileSlot* open_file_slot(HANDLE handle) {
    FileSlot* slot = file_slot(handle);
    return slot != nullptr && slot->is_file ? slot : nullptr;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    FileSlot* slot = open_file_slot(hFile);
    if (slot == nullptr)
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh != nullptr)
        *lpFileSizeHigh = (DWORD)(slot->size >> 32);
    return (DWORD)slot->size;
}

// Only a move of a 32-bit distance from the start is offered; a high part
// asks for more, and fails as a move outside the file does. Standard output
// tells its position, and does not move.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    unsigned long long position;
    if (standard_output_position(hFile, &position) && lDistanceToMove == 0 &&
        dwMoveMethod == FILE_CURRENT && lpDistanceToMoveHigh != nullptr &&
        *lpDistanceToMoveHigh == 0) {
        *lpDistanceToMoveHigh = (LONG)(position >> 32);
        set_last_error(ERROR_SUCCESS);
        return (DWORD)position;
    }
    FileSlot* slot = open_file_slot(hFile);
    if (slot == nullptr || lpDistanceToMoveHigh != nullptr || dwMoveMethod != FILE_BEGIN ||
        lDistanceToMove < 0)
        return INVALID_FILE_SIZE;
    slot->position = (unsigned long long)lDistanceToMove;
    return (DWORD)lDistanceToMove;
}

// A file served by the read-ahead holds no descriptor at first, only its
// window, read when the file holds a whole one.
static bool window_holds(const FileSlot* slot, DWORD count) {
    unsigned long long window_end = (unsigned long long)(window_offset + window_length);
    return slot->size >= window_end && slot->position >= (unsigned long long)window_offset &&
           slot->position + count <= window_end;
}

// A read within the window gets what the read-ahead read there: short where
// that read came up short, as at the file's end, and failed where it failed.
static bool read_fetched(const FileSlot* slot, char* buffer, DWORD count, DWORD& done) {
    const Fetched& fetched = fetched_files[slot - file_slots];
    if (fetched.window_read < 0)
        return false;
    int start = (int)(slot->position - (unsigned long long)window_offset);
    int left = fetched.window_read > start ? fetched.window_read - start : 0;
    done = count < (DWORD)left ? count : (DWORD)left;
    for (DWORD n = 0; n < done; n++)
        buffer[n] = (char)fetched.window[start + (int)n];
    return true;
}

// Any other read opens the file, as CreateFileA's plain path would have,
// while the entry its search found is still in place; once it is not,
// nothing is known to lead to the same file, and the read fails (README.md).
static bool open_fetched(FileSlot* slot) {
    const FoundEntry& entry = found_files[slot - file_slots];
    struct stat status;
    if (still_in_place(entry))
        slot->fd = open_checked(entry.directory, entry.name, entry.type, status);
    return slot->fd >= 0;
}

static bool read_file(FileSlot* slot, char* buffer, DWORD count, DWORD& done) {
    if (slot->fd < 0 && window_holds(slot, count))
        return read_fetched(slot, buffer, count, done);
    if (slot->fd < 0 && !open_fetched(slot))
        return false;
    while (done < count) {
        ssize_t got = posix_calls.pread(slot->fd, buffer + done, count - done,
                                        (off_t)(slot->position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        done += (DWORD)got;
    }
    return true;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPVOID) {
    FileSlot* slot = open_file_slot(hFile);
    DWORD done = 0;
    bool read = slot != nullptr && read_file(slot, (char*)lpBuffer, nNumberOfBytesToRead, done);
    if (slot != nullptr)
        slot->position += done;
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = done;
    return read;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    BOOL closed;
    if (close_identity(hObject))
        return true;
    if (close_standard_output(hObject, &closed))
        return closed;
    FileSlot* slot = open_file_slot(hObject);
    if (slot == nullptr)
        return false;
    slot->in_use = false;
    return slot->fd < 0 || posix_calls.close(slot->fd) == 0;
}
