/* The walk and the report of the floor programs that read ahead, which differ
 * only in how they fetch a listing's regular files.
 *
 * One listing per directory (two where it is too large for 32 KiB), each
 * directory opened relative to its parent, its files before its
 * subdirectories; the report and the verdicts as floor_report.h makes them.
 * The program defines check_files, which gets each batch of a directory's
 * listing and prints a line for each of its files in listing order, and
 * passes over folders and links to folders (folder_kind). Entries the listing
 * does not call regular files go to examine_plain: a stat and, for a regular
 * file, open, fstat, pread and close. A program that holds folders open past
 * the walk's own use of them points open_folder and close_folder at its own.
 *
 *   the walk             enter_subdirectories, walk, walk_root
 */
#include "floor_report.h"

static char shown[4096];
static char listings[max_depth][listing] __attribute__((aligned(8)));

static void check_files(int dir, const char* buffer, ssize_t filled, size_t shown_length);

static int open_plainly(int parent, const char* name, int depth, size_t shown_length) {
    (void)depth;
    (void)shown_length;
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

/* Opens the folder shown as shown[0, shown_length), depth levels below the
 * root; -1 when it cannot be opened. */
static int (*open_folder)(int parent, const char* name, int depth,
                          size_t shown_length) = open_plainly;
static int (*close_folder)(int dir) = close;

static void walk(int parent, const char* name, int depth, size_t shown_length);

static void enter_subdirectories(int dir, const char* buffer, ssize_t filled, int depth,
                                 size_t shown_length) {
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || depth + 1 >= max_depth || folder_kind(dir, entry) != folder)
            continue;
        size_t length = strlen(entry->d_name);
        show_name(shown + shown_length, entry->d_name, length);
        shown[shown_length + length] = '\\';
        walk(dir, entry->d_name, depth + 1, shown_length + length + 1);
    }
}

/* shown holds the directory with a trailing separator. A listing that fits
 * the buffer is read once; a larger one is read again for the
 * subdirectories. */
static void walk(int parent, const char* name, int depth, size_t shown_length) {
    int dir = open_folder(parent, name, depth, shown_length);
    if (dir < 0)
        return;
    char* buffer = listings[depth];
    int ended;
    ssize_t filled = list_more(dir, buffer, &ended);
    int whole = ended;
    for (;;) {
        check_files(dir, buffer, filled, shown_length);
        if (ended || filled == 0)
            break;
        filled = list_more(dir, buffer, &ended);
    }
    if (!whole) {
        lseek(dir, 0, SEEK_SET);
        filled = list_more(dir, buffer, &ended);
    }
    for (;;) {
        enter_subdirectories(dir, buffer, filled, depth, shown_length);
        if (ended || filled == 0)
            break;
        filled = list_more(dir, buffer, &ended);
    }
    close_folder(dir);
}

/* Walks POSIX_ROOT, shown as d:\Tolvaris\_dev\av. */
static void walk_root(const char* posix_root) {
    static const char root[] = "d:\\Tolvaris\\_dev\\av\\";
    memcpy(shown, root, sizeof root - 1);
    walk(AT_FDCWD, posix_root, 0, sizeof root - 1);
}
