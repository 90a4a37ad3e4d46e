/* floor_threads: the least a scanner of the benchmark tree that reads ahead
 * with worker threads, where io_uring is refused, can ask of the kernel, as a
 * reference for the timings.
 *
 *     floor_threads [-jWORKERS] POSIX_ROOT NAME=VALUE... >report
 *
 * It prints the scanner's report for POSIX_ROOT, shown as d:\Tolvaris\_dev\av,
 * doing what the scanner's thread read-ahead must do and nothing else. The
 * main thread walks as floor_walk.h does and prints in listing order. Each
 * regular file of a listing becomes a job in a ring of 256, queued in listing
 * order while there is room; WORKERS threads (32 unless told) take them in
 * that order and each does openat relative to the directory without
 * following a link, fstat of the descriptor for its type and size, the
 * 75-byte window's pread only for a regular file of 150 bytes or more, and
 * close. What is opened and is no regular file is never read. A link found
 * in a listed regular file's place, and every entry the listing does not call
 * a regular file, is examined by the main thread with a stat first. Waits
 * sleep on a futex, and only a thread that sleeps is woken.
 */
#include "floor_walk.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/syscall.h>

/* The scanner's worker count. */
enum { default_workers = 32, max_workers = 256 };
/* Job slots; a power of two, so that the running counts wrap cleanly. */
enum { job_capacity = 256 };
/* Queued jobs are handed to the workers this many at once, or sooner when
 * the main thread must wait or a listing is all queued, so that one wake-up
 * serves many jobs. */
enum { publish_batch = 32 };
/* A worker's frames are a few hundred bytes; the default 8 MiB each would
 * only reserve address space. */
enum { worker_stack = 64 * 1024 };

enum outcome { outcome_error, outcome_ok, outcome_window, outcome_link };
enum { job_pending, job_done, job_awaited };

static struct job {
    int dir;
    const char* name;
    enum outcome outcome;
    _Atomic uint32_t state;
    unsigned char window[window_length];
} jobs[job_capacity];

/* Running counts of jobs: queued by the main thread, handed to the workers,
 * claimed by a worker, taken by the main thread (their slots free again). */
static uint32_t queued, taken;
static _Atomic uint32_t published, claimed;
/* Workers asleep on published. */
static _Atomic int idle_workers;

/* The listing being read ahead: its directory and the entries not yet
 * queued. */
static int listing_dir;
static const char* listing_cursor;
static const char* listing_end;

static void futex_wait(_Atomic uint32_t* word, uint32_t seen) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, NULL, NULL, 0);
}

static void futex_wake(_Atomic uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, NULL, NULL, 0);
}

/* A link renamed over the file after the listing may lead to a FIFO or a
 * device, so it is left to the main thread, which follows it only once a
 * stat has found a regular file behind it. */
static enum outcome fetch(struct job* job) {
    int fd = openat(job->dir, job->name, file_open_flags | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? outcome_link : outcome_error;
    struct stat status;
    enum outcome outcome = outcome_error;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        outcome = outcome_ok;
        if (status.st_size >= window_offset + window_length)
            outcome = pread(fd, job->window, window_length, window_offset) == window_length
                          ? outcome_window
                          : outcome_error;
    }
    close(fd);
    return outcome;
}

static void* work(void* unused) {
    (void)unused;
    for (;;) {
        uint32_t index = atomic_load(&claimed);
        uint32_t limit = atomic_load(&published);
        if (index == limit) {
            atomic_fetch_add(&idle_workers, 1);
            if (atomic_load(&published) == limit)
                futex_wait(&published, limit);
            atomic_fetch_sub(&idle_workers, 1);
            continue;
        }
        if (!atomic_compare_exchange_weak(&claimed, &index, index + 1))
            continue;
        struct job* job = &jobs[index % job_capacity];
        job->outcome = fetch(job);
        if (atomic_exchange(&job->state, job_done) == job_awaited)
            futex_wake(&job->state, 1);
    }
    return NULL;
}

static void publish(void) {
    uint32_t added = queued - atomic_load(&published);
    if (added == 0)
        return;
    atomic_store(&published, queued);
    if (atomic_load(&idle_workers) > 0)
        futex_wake(&published, (int)added);
}

/* Queues the listing's next regular files while there is room. */
static void top_up(void) {
    while (listing_cursor < listing_end && queued - taken < job_capacity) {
        const struct dirent64* entry = (const struct dirent64*)listing_cursor;
        listing_cursor += entry->d_reclen;
        if (entry->d_type != DT_REG || entry->d_name[0] == '.')
            continue;
        struct job* job = &jobs[queued % job_capacity];
        job->dir = listing_dir;
        job->name = entry->d_name;
        atomic_store(&job->state, job_pending);
        queued++;
    }
    if (queued - atomic_load(&published) >= publish_batch || listing_cursor == listing_end)
        publish();
}

/* The verdict on the oldest job, which is the next regular file listed. */
static int take(void) {
    struct job* job = &jobs[taken % job_capacity];
    uint32_t state = job_pending;
    if (atomic_load(&job->state) != job_done) {
        /* It may not be handed out yet, and the workers should be busy
         * while this thread sleeps. */
        publish();
        if (atomic_compare_exchange_strong(&job->state, &state, job_awaited))
            while (atomic_load(&job->state) == job_awaited)
                futex_wait(&job->state, job_awaited);
    }
    taken++;
    switch (job->outcome) {
    case outcome_window:
        return judge(job->window);
    case outcome_ok:
        return verdict_ok;
    case outcome_link:
        return examine_plain(job->dir, job->name);
    case outcome_error:
        break;
    }
    return verdict_error;
}

/* Every regular file queued is taken before the listing's buffer is
 * refilled, so the names the workers use stay in place. */
static void check_files(int dir, const char* buffer, ssize_t filled, size_t shown_length) {
    listing_dir = dir;
    listing_cursor = buffer;
    listing_end = buffer + filled;
    top_up();
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || folder_kind(dir, entry) != not_folder)
            continue;
        int verdict = entry->d_type == DT_REG ? take() : examine_plain(dir, entry->d_name);
        print_line(shown, shown_length, entry->d_name, verdict);
        top_up();
    }
}

static int start_workers(int count) {
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, worker_stack) != 0)
        return 0;
    for (int n = 0; n < count; n++)
        if (pthread_create(&thread, &attributes, work, NULL) != 0)
            return 0;
    return 1;
}

int main(int argc, char** argv) {
    int workers = default_workers;
    if (argc > 1 && strncmp(argv[1], "-j", 2) == 0) {
        char* end;
        long count = strtol(argv[1] + 2, &end, 10);
        if (*end != '\0' || count < 1 || count > max_workers)
            return 2;
        workers = (int)count;
        argc--;
        argv++;
    }
    if (argc < 3 || !read_table(argc - 2, argv + 2) || !start_workers(workers))
        return 2;
    make_pairs();
    walk_root(argv[1]);
    flush();
    return 0;
}
