/* floor_uring: the least a scanner of the benchmark tree that reads ahead
 * through io_uring can ask of the kernel, as a reference for the timings.
 *
 *     floor_uring POSIX_ROOT NAME=VALUE... >report
 *
 * It prints the scanner's report for POSIX_ROOT, shown as d:\Tolvaris\_dev\av,
 * doing what the scanner's io_uring path must do and nothing else: one listing
 * per directory (two where it is too large for 32 KiB); for its regular files,
 * openat relative to the directory through io_uring, up to 256 at once; fstat
 * of each descriptor opened, for the file's own size and to refuse what is no
 * regular file; the 75-byte window read through io_uring, linked to the close,
 * only for a file of 150 bytes or more; the report in 64 KiB blocks. Entries
 * the listing does not call regular files take a stat and, for a regular file,
 * open, fstat, pread and close. No layer stands between the walk and the
 * kernel, and there is no handling of names that Windows cannot show. Needs
 * liburing.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_table.h"

enum { window_offset = 75, window_length = 75, max_depth = 54, listing = 32768, jobs_max = 256 };
/* The largest record getdents64 makes. */
enum { largest_entry = 280 };
enum { verdict_error = -1, verdict_ok = -2 }; /* or the matching row */

static char shown[4096];
static char listings[max_depth][listing] __attribute__((aligned(8)));
static struct io_uring ring;

static struct job {
    const char* name;
    int fd, read;
    int verdict;
    unsigned char window[window_length];
} jobs[jobs_max];

static int judge(const unsigned char* window) {
    uint32_t value = checksum(window, window_length);
    for (int row = 0; row < rows; row++)
        if (table[row].value == value)
            return row;
    return verdict_ok;
}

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

static void print_line(size_t shown_length, const char* name, int verdict) {
    put(shown, shown_length);
    say(name);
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

/* An entry the listing does not call a regular file. */
static int examine_plain(int dir, const char* name) {
    struct stat status;
    unsigned char window[window_length];
    if (fstatat(dir, name, &status, 0) != 0 || !S_ISREG(status.st_mode))
        return verdict_error;
    int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

static void wait_all(unsigned count) {
    io_uring_submit_and_wait(&ring, count);
    struct io_uring_cqe* cqe;
    for (unsigned n = 0; n < count; n++) {
        io_uring_wait_cqe(&ring, &cqe);
        if ((cqe->user_data & 3) == 1)
            jobs[cqe->user_data >> 2].read = cqe->res;
        else if ((cqe->user_data & 3) == 0)
            jobs[cqe->user_data >> 2].fd = cqe->res;
        io_uring_cqe_seen(&ring, cqe);
    }
}

/* Opens the jobs' files in one submission, then reads the windows of those
 * that hold one in another, each read linked to its close. */
static void run_jobs(int dir, int count) {
    for (int n = 0; n < count; n++) {
        struct io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_openat(sqe, dir, jobs[n].name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0);
        sqe->user_data = (uint64_t)n << 2;
    }
    wait_all((unsigned)count);
    unsigned completions = 0;
    for (int n = 0; n < count; n++) {
        struct job* job = &jobs[n];
        struct stat status;
        job->verdict = verdict_error;
        job->read = -1;
        if (job->fd < 0)
            continue;
        int whole = 0;
        if (fstat(job->fd, &status) == 0 && S_ISREG(status.st_mode)) {
            whole = status.st_size >= window_offset + window_length;
            job->verdict = verdict_ok;
        }
        struct io_uring_sqe* sqe;
        if (whole) {
            sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, job->fd, job->window, window_length, window_offset);
            sqe->flags |= IOSQE_IO_HARDLINK;
            sqe->user_data = (uint64_t)n << 2 | 1;
            completions++;
        }
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_close(sqe, job->fd);
        sqe->user_data = (uint64_t)n << 2 | 2;
        completions++;
        if (!whole)
            job->read = 0;
    }
    wait_all(completions);
    for (int n = 0; n < count; n++)
        if (jobs[n].read != 0 && jobs[n].verdict == verdict_ok)
            jobs[n].verdict = jobs[n].read == window_length ? judge(jobs[n].window) : verdict_error;
}

static void print_jobs(size_t shown_length, int count) {
    for (int n = 0; n < count; n++)
        print_line(shown_length, jobs[n].name, jobs[n].verdict);
}

static int is_directory(int dir, const struct dirent64* entry) {
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat status;
    return fstatat(dir, entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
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

static void check_files(int dir, const char* buffer, ssize_t filled, size_t shown_length) {
    int count = 0;
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || is_directory(dir, entry))
            continue;
        if (entry->d_type != DT_REG) {
            run_jobs(dir, count);
            print_jobs(shown_length, count);
            count = 0;
            print_line(shown_length, entry->d_name, examine_plain(dir, entry->d_name));
            continue;
        }
        jobs[count++].name = entry->d_name;
        if (count == jobs_max) {
            run_jobs(dir, count);
            print_jobs(shown_length, count);
            count = 0;
        }
    }
    run_jobs(dir, count);
    print_jobs(shown_length, count);
}

static void walk(int parent, const char* name, int depth, size_t shown_length);

static void enter_subdirectories(int dir, const char* buffer, ssize_t filled, int depth,
                                 size_t shown_length) {
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || depth + 1 >= max_depth || !is_directory(dir, entry))
            continue;
        size_t length = strlen(entry->d_name);
        memcpy(shown + shown_length, entry->d_name, length);
        shown[shown_length + length] = '\\';
        walk(dir, entry->d_name, depth + 1, shown_length + length + 1);
    }
}

/* shown holds the directory with a trailing separator. A listing that fits
 * the buffer is read once; a larger one is read again for the
 * subdirectories. */
static void walk(int parent, const char* name, int depth, size_t shown_length) {
    int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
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
    close(dir);
}

int main(int argc, char** argv) {
    if (argc < 3 || !read_table(argc - 2, argv + 2) ||
        io_uring_queue_init(2 * jobs_max, &ring, 0) != 0)
        return 2;
    unsigned workers[2] = {8, 1};
    io_uring_register_iowq_max_workers(&ring, workers);
    make_pairs();
    static const char root[] = "d:\\Tolvaris\\_dev\\av\\";
    memcpy(shown, root, sizeof root - 1);
    walk(AT_FDCWD, argv[1], 0, sizeof root - 1);
    flush();
    return 0;
}
