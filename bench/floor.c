/* floor: the least any scanner of the benchmark tree can ask of the kernel,
 * as a reference for the timings.
 *
 *     floor POSIX_ROOT NAME=VALUE... >report
 *
 * The table of known samples comes as arguments, one NAME=VALUE per row in
 * the table's order, as bench/make-tree writes them to floor.args, so that
 * the benchmark holds the table in one place.
 * It prints the scanner's report for POSIX_ROOT, shown as d:\Tolvaris\_dev\av,
 * with the scanner's system calls and nothing else: per directory a stat, so
 * that a way back to a directory the walk is inside is not entered, and two
 * listings in 32 KiB batches (files first, then subdirectories), per file
 * open, fstat, one pread of the 75-byte window when the file holds 150 bytes,
 * close, and one write per printed piece. No layer stands between the walk and
 * the kernel, and there is no handling of names that Windows cannot show.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { window_offset = 75, window_length = 75, max_depth = 54, batch = 32768 };

enum { max_rows = 16 };
static struct {
    const char* name;
    uint32_t value;
} table[max_rows];
static int rows;

static uint16_t pair_low[256], pair_high[256];
static char posix_path[4096];
static char shown[4096];
static char batches[max_depth][batch] __attribute__((aligned(8)));
static struct stat walked[max_depth]; /* the directories the walk is inside */

static void make_pairs(void) {
    for (unsigned index = 0; index < 256; index++) {
        uint16_t low = (uint16_t)index, high = 0;
        for (int bit = 0; bit < 8; bit++) {
            int carry = low & 1;
            low >>= 1;
            high >>= 1;
            if (carry) {
                low ^= 0x8320;
                high ^= 0xEDB8;
            }
        }
        pair_low[index] = low;
        pair_high[index] = high;
    }
}

static uint32_t checksum(const unsigned char* data, int length) {
    unsigned low = 0xFFFF, high = 0xFFFF;
    for (int n = 0; n < length; n++) {
        unsigned index = (data[n] ^ low) & 0xFF;
        low = ((low >> 8) | ((high & 0xFF) << 8)) ^ pair_low[index];
        high = ((high >> 8) - pair_high[index]) & 0xFFFF;
    }
    return (~low & 0xFFFF) << 16 | (~high & 0xFFFF);
}

static void put(const char* text, size_t length) {
    (void)!write(1, text, length);
}

static void say(const char* text) {
    put(text, strlen(text));
}

static void check(size_t posix_length, size_t shown_length, const char* name) {
    size_t name_length = strlen(name);
    memcpy(posix_path + posix_length, name, name_length + 1);
    memcpy(shown + shown_length, name, name_length);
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

static int is_directory(int dir, const struct dirent64* entry) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat status;
    return fstatat(dir, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

static int is_walked(int depth) {
    for (int n = 0; n < depth; n++)
        if (walked[n].st_dev == walked[depth].st_dev && walked[n].st_ino == walked[depth].st_ino)
            return 1;
    return 0;
}

/* posix_path and shown hold the directory with a trailing separator. */
static void walk(int depth, size_t posix_length, size_t shown_length) {
    posix_path[posix_length] = '\0';
    if (stat(posix_path, &walked[depth]) != 0)
        walked[depth].st_ino = 0;
    else if (is_walked(depth))
        return;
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
                int directory = is_directory(dir, entry);
                if (pass == 0 && !directory)
                    check(posix_length, shown_length, entry->d_name);
                else if (pass == 1 && directory && depth + 1 < max_depth) {
                    size_t length = strlen(entry->d_name);
                    memcpy(posix_path + posix_length, entry->d_name, length);
                    posix_path[posix_length + length] = '/';
                    memcpy(shown + shown_length, entry->d_name, length);
                    shown[shown_length + length] = '\\';
                    walk(depth + 1, posix_length + length + 1, shown_length + length + 1);
                }
            }
        close(dir);
    }
}

/* "NAME=VALUE" into the next row; the name stays in argv, cut at the '='. */
static int add_row(char* argument) {
    char* equals = strchr(argument, '=');
    char* end;
    if (equals == NULL || rows == max_rows)
        return 0;
    *equals = '\0';
    table[rows].name = argument;
    table[rows].value = (uint32_t)strtoul(equals + 1, &end, 10);
    rows++;
    return *end == '\0' && end != equals + 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || strlen(argv[1]) > 1024)
        return 2;
    for (int n = 2; n < argc; n++)
        if (!add_row(argv[n]))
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
