// Directory searches: FindFirstFileA, FindNextFileA and FindClose.
//
// A search lists every entry of one directory, "." and ".." included, for the
// patterns "DIR\*.*" and "DIR\*"; no other pattern is offered. opendir would
// allocate, so each search reads raw entries with getdents64 into a buffer of
// its own slot.
//
// The walk searches each directory twice in a row, first for its files and
// then for its subdirectories (README.md, "What the layer assumes of its
// caller"). A listing that fits its buffer whole is read once: the second
// search of the same pattern, right after the first one closed, hands out the
// same entries again without the directory, whose descriptor was closed with
// the first search. A listing too large for the buffer is read in batches,
// and read again for the second search, which holds its directory open while
// the walk is below it. So the walk holds open the directory whose files it
// examines, and each directory above it whose listing did not fit the
// buffer: one descriptor at any depth while listings are small.
//
// An entry's type comes from the listing; only a link, or a file system that
// does not say, costs a stat (and a link there two), which follows the link,
// so that a link to a directory is a directory marked as a link, as Windows
// marks a junction, and a dangling link is a file that will not open.
// The type found is written over the listed one, for the second search and
// for CreateFileA (posix_file.cpp).
//
// A directory below a folder whose identity the walk holds is opened from
// that folder's descriptor, no link followed on the way (posix_beneath.h):
// one swapped for a link after its parent's listing fails to open, and its
// search fails as a directory that cannot be searched does.
#include "posix_find.h"
#include "../core/walk_depth.h"
#include "posix_beneath.h"
#include "posix_calls.h"
#include "posix_handles.h"
#include "posix_path.h"
#include "posix_readahead.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The largest record getdents64 makes: its header and a name of 255 bytes
// with a NUL, rounded up to 8.
constexpr long largest_entry = 280;

namespace {

struct SearchSlot {
    bool in_use;
    bool ended; // the listing's end was reached
    bool whole; // buffer holds the directory's whole listing
    bool reading_ahead;
    int fd;         // the directory, open while the search runs; -1 for a kept listing
    Place place;    // of the entry at next, when the batch is read ahead; a
                    // slot is taken with none, as a search ends
    long filled;    // bytes of entries in buffer
    unsigned batch; // the number of the batch in buffer, unique to it
    long next;      // offset of the next entry to hand out
    int prefix;     // length of pattern up to and including its last '\'
    char pattern[MAX_PATH];
    alignas(8) char buffer[32768];
};

} // namespace

// One for each search that the walk holds at once (walk_depth.h): 33 KiB
// each, untouched until a walk that deep needs them.
static SearchSlot search_slots[walk_depth];

// The last closed search, when its whole listing can serve the next search
// of the same pattern; null otherwise.
static SearchSlot* kept_listing;
// The last closed search, whose pattern stays in its slot until the slot is
// taken again.
static SearchSlot* closed_search;

// The entry last found, and its search.
static SearchSlot* found_search;
static FoundEntry found;

// Batches of entries read, by all searches: the last one's number.
static unsigned batches_read;

static PosixPath posix_path;

// "*" and "*.*" both match every name on Windows.
static bool matches_every_name(const char* wildcard) {
    return wildcard[0] == '*' &&
           (wildcard[1] == '\0' ||
            (wildcard[1] == '.' && wildcard[2] == '*' && wildcard[3] == '\0'));
}

static int pattern_prefix(LPCSTR pattern, int length) {
    int prefix = length;
    while (prefix > 0 && pattern[prefix - 1] != '\\')
        prefix--;
    return prefix;
}

// The directory of "DIR\*.*" or "DIR\*" opened for its listing: below a
// held folder without following a link (posix_beneath.h), otherwise by its
// mapped path; -1 for any other pattern.
static int open_directory(LPCSTR pattern, int length, int prefix) {
    if (length >= MAX_PATH || !matches_every_name(pattern + prefix))
        return -1;
    int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    BelowHeld below;
    if (below_held_folder(pattern, prefix, below))
        return open_freeing_descriptors(
            [&] { return open_beneath(below.folder, below.rest, flags); });
    // The directory is the pattern up to its last '\', which stays, so that
    // "d:\*.*" names the drive's root; without one it is the current folder.
    char directory[MAX_PATH];
    if (prefix == 0) {
        directory[0] = '.';
        directory[1] = '\0';
    } else {
        memcpy(directory, pattern, (size_t)prefix);
        directory[prefix] = '\0';
    }
    if (!map_path(directory, posix_path))
        return -1;
    return open_freeing_descriptors([&] { return posix_calls.open(posix_path, flags); });
}

// False when nothing more could be read.
static bool fill(SearchSlot* slot) {
    slot->filled = 0;
    slot->next = 0;
    slot->batch = ++batches_read;
    while (slot->fd >= 0 && (long)sizeof slot->buffer - slot->filled >= largest_entry) {
        ssize_t got = posix_calls.getdents64(slot->fd, slot->buffer + slot->filled,
                                             sizeof slot->buffer - slot->filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            slot->ended = got == 0;
            break;
        }
        slot->filled += got;
    }
    return slot->filled > 0;
}

// The next batch of a listing too large for the buffer; the files of the
// last one are no longer read ahead, since their names are overwritten.
static bool refill(SearchSlot* slot) {
    bool reading_ahead = slot->reading_ahead;
    if (reading_ahead)
        readahead_end();
    bool filled = fill(slot);
    if (reading_ahead)
        slot->place = readahead_begin(slot->fd, slot->buffer, slot->buffer + slot->filled);
    return filled;
}

// The type of a link's entry, by what it leads to: a regular file or a
// folder keeps its mark of a link, anything else is as unopenable as it.
static unsigned char linked_type(mode_t mode) {
    if (S_ISREG(mode))
        return linked_file;
    if (S_ISDIR(mode))
        return linked_folder;
    return IFTODT(mode);
}

// A link takes the type of what the name leads to. An entry of a file
// system that reports no types is asked whether it is a link first, so that
// a link there is known as one too.
static void resolve_type(SearchSlot* slot, dirent64* entry) {
    if ((entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) || slot->fd < 0)
        return;
    struct stat status;
    if (entry->d_type == DT_UNKNOWN) {
        if (posix_calls.fstatat(slot->fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        entry->d_type = IFTODT(status.st_mode);
        if (entry->d_type != DT_LNK)
            return;
    }
    if (posix_calls.fstatat(slot->fd, entry->d_name, &status, 0) == 0)
        entry->d_type = linked_type(status.st_mode);
}

DWORD windows_attributes(unsigned char type) {
    if (type == DT_DIR)
        return FILE_ATTRIBUTE_DIRECTORY;
    if (type == linked_folder)
        return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (type == DT_LNK)
        return FILE_ATTRIBUTE_REPARSE_POINT;
    return FILE_ATTRIBUTE_NORMAL;
}

static bool next_entry(SearchSlot* slot, WIN32_FIND_DATAA* data) {
    if (slot->next >= slot->filled && (slot->ended || !refill(slot)))
        return false;
    dirent64* entry = (dirent64*)(slot->buffer + slot->next);
    slot->next += entry->d_reclen;
    resolve_type(slot, entry);
    found_search = slot;
    found = {slot->fd, entry->d_name, entry->d_type, slot->batch, slot->place};
    if (slot->place != unplaced)
        slot->place++;
    *data = {};
    data->dwFileAttributes = windows_attributes(entry->d_type);
    // A POSIX name is at most 255 bytes, so it always fits.
    int n = 0;
    for (; entry->d_name[n] != '\0' && n < MAX_PATH - 1; n++)
        data->cFileName[n] = entry->d_name[n];
    data->cFileName[n] = '\0';
    map_name_to_windows(data->cFileName);
    return true;
}

static void end_search(SearchSlot* slot) {
    if (slot->reading_ahead)
        readahead_end();
    slot->reading_ahead = false;
    slot->place = unplaced;
    if (slot->fd >= 0)
        posix_calls.close(slot->fd);
    slot->fd = -1;
    slot->in_use = false;
    if (found_search == slot)
        found_search = nullptr;
}

static SearchSlot* take_kept_listing(LPCSTR pattern) {
    SearchSlot* slot = kept_listing;
    kept_listing = nullptr;
    if (slot == nullptr || slot->in_use || strcmp(slot->pattern, pattern) != 0)
        return nullptr;
    slot->in_use = true;
    slot->next = 0;
    return slot;
}

static SearchSlot* start_listing(LPCSTR pattern) {
    int length = lstrlenA(pattern);
    int prefix = pattern_prefix(pattern, length);
    SearchSlot* slot = free_slot(search_slots);
    if (slot == nullptr)
        return nullptr;
    slot->fd = open_directory(pattern, length, prefix);
    if (slot->fd < 0)
        return nullptr;
    // The second search of a directory looks for its subdirectories, so
    // its files are not read ahead again (README.md).
    bool again = closed_search != nullptr && strcmp(closed_search->pattern, pattern) == 0;
    slot->in_use = true;
    slot->ended = false;
    slot->prefix = prefix;
    memcpy(slot->pattern, pattern, (size_t)length + 1);
    fill(slot);
    slot->whole = slot->ended;
    slot->reading_ahead = !again;
    if (slot->reading_ahead)
        slot->place = readahead_begin(slot->fd, slot->buffer, slot->buffer + slot->filled);
    return slot;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    SearchSlot* slot = take_kept_listing(lpFileName);
    if (slot == nullptr)
        slot = start_listing(lpFileName);
    if (slot == nullptr)
        return INVALID_HANDLE_VALUE;
    if (!next_entry(slot, lpFindFileData)) {
        end_search(slot);
        return INVALID_HANDLE_VALUE;
    }
    return slot;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
    SearchSlot* slot = slot_behind(search_slots, hFindFile);
    return slot != nullptr && next_entry(slot, lpFindFileData);
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    SearchSlot* slot = slot_behind(search_slots, hFindFile);
    if (slot == nullptr)
        return false;
    // Every entry was handed out, so every type is resolved: the listing
    // can answer the second search without its directory.
    bool reusable = slot->whole && slot->next >= slot->filled;
    end_search(slot);
    kept_listing = reusable ? slot : nullptr;
    closed_search = slot;
    return true;
}

// True when path is the search's directory prefix followed by name, as the
// program sees it. A path and its literal form name the same entry here,
// where no name is rewritten: check_file gives a name such as "nul.vbs" its
// literal form, in a folder whose search pattern needs none.
static bool names_entry(LPCSTR path, const SearchSlot* slot, const char* name) {
    const char* directory = without_literal_prefix(slot->pattern);
    int directory_length = slot->prefix - (int)(directory - slot->pattern);
    path = without_literal_prefix(path);
    if (strncmp(path, directory, (size_t)directory_length) != 0)
        return false;
    path += directory_length;
    for (; *name != '\0'; path++, name++)
        if (*path != swap_separator(*name))
            return false;
    return *path == '\0';
}

const FoundEntry* found_entry(LPCSTR path) {
    if (found_search == nullptr || found.directory < 0 ||
        !names_entry(path, found_search, found.name))
        return nullptr;
    return &found;
}

bool still_in_place(const FoundEntry& entry) {
    for (const SearchSlot& slot : search_slots)
        if (slot.in_use && slot.fd == entry.directory && slot.batch == entry.batch)
            return true;
    return false;
}
