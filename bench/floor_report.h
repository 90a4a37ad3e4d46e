/* What every floor program that buffers its report shares: the report in
 * 64 KiB blocks, one file's verdict with plain calls, and a folder's listing
 * in 32 KiB batches.
 *
 *   the report           flush, put, say, show_name, print_line
 *   one file's verdict   judge, examine_plain
 *   a listing            list_more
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

enum { window_offset = 75, window_length = 75, max_depth = 54, listing = 32768 };
/* The largest record getdents64 makes. */
enum { largest_entry = 280 };
enum { verdict_error = -1, verdict_ok = -2 }; /* or the matching row */
enum { file_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC };

static char out[1 << 16];
static size_t out_used;

static void flush(void) {
    for (size_t done = 0; done < out_used;) {
        ssize_t n = write(1, out + done, out_used - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    out_used = 0;
}

static void put(const char* text, size_t length) {
    if (out_used + length > sizeof out)
        flush();
    memcpy(out + out_used, text, length);
    out_used += length;
}

static void say(const char* text) {
    put(text, strlen(text));
}

/* A backslash in a name would split it on Windows: the scanner shows it as '/'. */
static void show_name(char* to, const char* name, size_t length) {
    for (size_t n = 0; n < length; n++)
        to[n] = name[n] == '\\' ? '/' : name[n];
}

/* shown holds the folder as the report shows it, with its trailing separator
 * and room for the name. */
static void print_line(char* shown, size_t shown_length, const char* name, int verdict) {
    size_t length = strlen(name);
    show_name(shown + shown_length, name, length);
    put(shown, shown_length + length);
    put(" - ", 3);
    if (verdict == verdict_error) {
        say("error opening\r\n");
    } else if (verdict == verdict_ok) {
        say("ok\r\n");
    } else {
        say("infected with ");
        say(table[verdict].name);
        say("\r\n");
    }
}

static int judge(const unsigned char* window) {
    uint32_t value = checksum(window, window_length);
    for (int row = 0; row < rows; row++)
        if (table[row].value == value)
            return row;
    return verdict_ok;
}

/* An entry the listing does not call a regular file. */
static int examine_plain(int dir, const char* name) {
    struct stat status;
    unsigned char window[window_length];
    if (fstatat(dir, name, &status, 0) != 0 || !S_ISREG(status.st_mode))
        return verdict_error;
    int fd = openat(dir, name, file_open_flags);
    if (fd < 0)
        return verdict_error;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return verdict_error;
    }
    if (status.st_size < window_offset + window_length) {
        close(fd);
        return verdict_ok;
    }
    ssize_t got = pread(fd, window, window_length, window_offset);
    close(fd);
    return got == window_length ? judge(window) : verdict_error;
}

/* Fills buffer with the next entries of dir; *ended once the listing is over. */
static ssize_t list_more(int dir, char* buffer, int* ended) {
    ssize_t filled = 0, got;
    *ended = 0;
    while (listing - filled >= largest_entry) {
        got = getdents64(dir, buffer + filled, (size_t)(listing - filled));
        if (got <= 0) {
            *ended = got == 0;
            break;
        }
        filled += got;
    }
    return filled;
}
