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
#include "floor_walk.h"

#include <liburing.h>

enum { jobs_max = 256 };

static struct io_uring ring;

static struct job {
    const char* name;
    int fd, read;
    int verdict;
    unsigned char window[window_length];
} jobs[jobs_max];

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
        io_uring_prep_openat(sqe, dir, jobs[n].name, file_open_flags, 0);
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
        print_line(shown, shown_length, jobs[n].name, jobs[n].verdict);
}

static void check_files(int dir, const char* buffer, ssize_t filled, size_t shown_length) {
    int count = 0;
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || folder_kind(dir, entry) != not_folder)
            continue;
        if (entry->d_type != DT_REG) {
            run_jobs(dir, count);
            print_jobs(shown_length, count);
            count = 0;
            print_line(shown, shown_length, entry->d_name, examine_plain(dir, entry->d_name));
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

int main(int argc, char** argv) {
    if (argc < 3 || !read_table(argc - 2, argv + 2) ||
        io_uring_queue_init(2 * jobs_max, &ring, 0) != 0)
        return 2;
    unsigned workers[2] = {8, 1};
    io_uring_register_iowq_max_workers(&ring, workers);
    make_pairs();
    walk_root(argv[1]);
    flush();
    return 0;
}
