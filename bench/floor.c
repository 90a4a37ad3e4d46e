/* floor: the least a scanner of the benchmark tree that opens and reads each
 * file as it comes can ask of the kernel, as a reference for the timings.
 *
 *     floor POSIX_ROOT NAME=VALUE... >report
 *
 * It prints the scanner's report for POSIX_ROOT, shown as d:\Tolvaris\_dev\av,
 * with the calls the scanner made before it listed each directory once,
 * buffered its report and read ahead, and nothing else: per directory two
 * listings in 32 KiB batches (files first, then subdirectories), per file
 * open, fstat, one pread of the 75-byte window when the file holds 150 bytes,
 * close, and one write per printed piece. No layer stands between the walk and
 * the kernel, and of names that Windows cannot show only a backslash is shown
 * as the scanner shows it.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_links.h"
#include "floor_table.h"

enum { window_offset = 75, window_length = 75, max_depth = 54, batch = 32768 };

static char posix_path[4096];
static char shown[4096];
static char batches[max_depth][batch] __attribute__((aligned(8)));

static void put(const char* text, size_t length) {
    (void)!write(1, text, length);
}

static void say(const char* text) {
    put(text, strlen(text));
}

/* A backslash in a name would split it on Windows: the scanner shows it as '/'. */
static void show_name(char* to, const char* name, size_t length) {
    for (size_t n = 0; n < length; n++)
        to[n] = name[n] == '\\' ? '/' : name[n];
}

static void check(size_t posix_length, size_t shown_length, const char* name) {
    size_t name_length = strlen(name);
    memcpy(posix_path + posix_length, name, name_length + 1);
    show_name(shown + shown_length, name, name_length);
    memcpy(shown + shown_length + name_length, " - ", 3);
    put(shown, shown_length + name_length + 3);
    int fd = open(posix_path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        say("error opening\r\n");
        return;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        say("error opening\r\n");
        return;
    }
    if (status.st_size < window_offset + window_length) {
        close(fd);
        say("ok\r\n");
        return;
    }
    unsigned char window[window_length];
    ssize_t got = pread(fd, window, window_length, window_offset);
    close(fd);
    if (got != window_length) {
        say("error opening\r\n");
        return;
    }
    uint32_t value = checksum(window, window_length);
    for (int row = 0; row < rows; row++)
        if (table[row].value == value) {
            say("infected with ");
            say(table[row].name);
            say("\r\n");
            return;
        }
    say("ok\r\n");
}

/* posix_path and shown hold the directory with a trailing separator. */
static void walk(int depth, size_t posix_length, size_t shown_length) {
    for (int pass = 0; pass < 2; pass++) {
        posix_path[posix_length] = '\0';
        int dir = open(posix_path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (dir < 0)
            continue;
        char* buffer = batches[depth];
        ssize_t filled;
        while ((filled = getdents64(dir, buffer, batch)) > 0)
            for (ssize_t next = 0; next < filled;) {
                const struct dirent64* entry = (const struct dirent64*)(buffer + next);
                next += entry->d_reclen;
                if (entry->d_name[0] == '.')
                    continue;
                int kind = folder_kind(dir, entry);
                if (pass == 0 && kind == not_folder)
                    check(posix_length, shown_length, entry->d_name);
                else if (pass == 1 && kind == folder && depth + 1 < max_depth) {
                    size_t length = strlen(entry->d_name);
                    memcpy(posix_path + posix_length, entry->d_name, length);
                    posix_path[posix_length + length] = '/';
                    show_name(shown + shown_length, entry->d_name, length);
                    shown[shown_length + length] = '\\';
                    walk(depth + 1, posix_length + length + 1, shown_length + length + 1);
                }
            }
        close(dir);
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || strlen(argv[1]) > 1024 || !read_table(argc - 2, argv + 2))
        return 2;
    make_pairs();
    size_t posix_length = strlen(argv[1]);
    memcpy(posix_path, argv[1], posix_length);
    posix_path[posix_length++] = '/';
    static const char root[] = "d:\\Tolvaris\\_dev\\av\\";
    memcpy(shown, root, sizeof root - 1);
    walk(0, posix_length, sizeof root - 1);
    return 0;
}
