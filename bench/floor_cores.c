/* floor_cores: the least a scanner of the benchmark tree can ask of the
 * kernel when it uses every processor it may and keeps the report in its
 * order, as a reference for the timings.
 *
 *     floor_cores [-p] [-s] [-wWORKERS] POSIX_ROOT NAME=VALUE... >report
 *
 * It prints the scanner's report for POSIX_ROOT, shown as d:\Tolvaris\_dev\av.
 * The walk's thread walks as floor_walk.h does (one listing per folder, two
 * where it is too large for 32 KiB; files before subfolders) but does not
 * wait at each folder for its files: every listed regular file becomes a job,
 * with a copy of its name, in a queue in walk order, and the walk goes on into
 * the next folders while the queue and the folder slots have room. A folder's
 * descriptor stays open until the last of its jobs is printed.
 *
 * WORKERS threads (one fewer than the processors the process may use, unless
 * told) claim runs of consecutive jobs with one compare-and-swap and fetch
 * each run through an io_uring ring of their own: the opens in one
 * submission, relative to the folder and without following a link; fstat of
 * each descriptor, for the file's own size and to refuse what is no regular
 * file; then each window's read linked to its file's close, and the other
 * closes. Where io_uring is refused, or with -p, they make the four plain
 * calls per file instead. The walk's thread prints the finished jobs at the
 * head of the queue, and when the head is not finished it claims a run itself
 * rather than sleep: with no worker it is floor_uring reading ahead across
 * folders.
 *
 * Each worker has a descriptor table of its own: in a table shared by
 * threads every open and close takes a lock that the other core takes too,
 * which cost 1.1 to 1.45 times the time on an idle machine. A worker keeps
 * only the walk's pidfd from the table it copies, takes the folders of a run
 * from the walk's table with pidfd_getfd, and closes them once the run's
 * files are open. Where pidfd_getfd is refused, or with -s, the workers share
 * the walk's table. (ThreadSanitizer takes a descriptor number for one object
 * in the whole process, so it is run with -s.)
 *
 * A link to a file is followed, as the scanner follows it, only once a stat
 * has found a regular file behind it: the walk's thread examines an entry the
 * listing does not call a regular file as it queues it, and a listed regular
 * file that a worker found to be a link when it prints it. Links to folders
 * are passed over.
 *
 * Descriptors: the walk's table holds at most 256 folders (fewer, as the
 * limit and what was inherited leave room), a run of files, its ring and the
 * pidfd; a worker's holds its ring, the pidfd, and at most a run of folders
 * and a run of files. Memory is static but for the C library's thread
 * stacks.
 *
 *   the queue       enqueue, publish, claim, finish
 *   fetching a run  take_folders, fetch_plain, fetch_run, work
 *   the report      print_finished, service
 *   the walk        take_folder, open_held, let_go, check_files
 *                   (floor_walk.h walks through them)
 */
#include "floor_walk.h"

#include <errno.h>
#include <liburing.h>
#include <limits.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>

/* Jobs queued at once; a power of two, so that the running counts wrap
 * cleanly. */
enum { queue_size = 1024 };
/* Jobs claimed at once: one compare-and-swap, and at most one wake, for this
 * many files. Runs of a file each cost a wake a file; longer runs leave the
 * other core idle at a folder's end. */
enum { run_length = 32 };
enum { max_folders = 256, name_room = 256, max_workers = 64, worker_stack = 64 * 1024 };

/* A worker's verdicts beyond the report's: a link found in a listed regular
 * file's place, and a folder it could not take into its table. */
enum { verdict_link = -3, verdict_retry = -4 };
enum { job_pending, job_done, job_awaited };
enum { folder_open_flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC };

/* A claimed job belongs to its claimer until it is finished; the walk's
 * thread reads it only then. */
static struct job {
    uint16_t folder;
    uint8_t fetch; /* 0: the walk's thread gave the verdict as it queued it */
    int16_t verdict;
    _Atomic uint32_t state;
    char name[name_room];
} jobs[queue_size];

/* The folders with jobs queued, each held by the walk while it is inside and
 * by each of its jobs not yet printed. The walk's thread writes them; a
 * worker reads the descriptor of a job it holds. */
static struct folder {
    int fd, holds;
    size_t shown_length;
    char shown[4096];
} folders[max_folders];
/* As many as the descriptor limit leaves room for, up to max_folders. */
static int folder_slots = max_folders;

/* Running counts of jobs: queued and printed by the walk's thread; published
 * for the workers to claim up to; claimed by whoever fetches. */
static uint32_t queued, printed;
static _Atomic uint32_t published, claimed;
/* Bumped as jobs are published; idle workers sleep on it. */
static _Atomic uint32_t offered;
static _Atomic int idle_workers;

/* What a fetching thread has of its own. */
struct fetcher {
    struct io_uring ring;
    int has_ring, own_table;
    int dir[run_length], taken[run_length], taken_count;
    int fd[run_length], got[run_length], verdict[run_length];
    unsigned char window[run_length][window_length];
};
/* The workers', and the walk's thread's last. */
static struct fetcher fetchers[max_workers + 1];
static int plain_calls, shared_table;
/* The walk's process, for the workers to take folders from; -1 where it
 * cannot be had. */
static int walk_pidfd = -1;

/* The slots of the folders the walk is in, the innermost last. */
static int path_slots[max_depth], path_length;

static void futex_wait(_Atomic uint32_t* word, uint32_t seen) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, NULL, NULL, 0);
}

static void futex_wake(_Atomic uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, NULL, NULL, 0);
}

static void publish(void) {
    if (atomic_load(&published) == queued)
        return;
    atomic_store(&published, queued);
    atomic_fetch_add(&offered, 1);
    if (atomic_load(&idle_workers) > 0)
        futex_wake(&offered, INT_MAX);
}

/* Claims the next run of published jobs; 0 when there is none. */
static int claim(uint32_t* first, uint32_t* count) {
    uint32_t from = atomic_load(&claimed);
    for (;;) {
        uint32_t to = atomic_load(&published);
        if (from == to)
            return 0;
        if (to - from > run_length)
            to = from + run_length;
        if (atomic_compare_exchange_weak(&claimed, &from, to)) {
            *first = from;
            *count = to - from;
            return 1;
        }
    }
}

static void finish(struct job* job, int verdict) {
    job->verdict = (int16_t)verdict;
    if (atomic_exchange(&job->state, job_done) == job_awaited)
        futex_wake(&job->state, 1);
}

static struct job* job_at(uint32_t index) {
    return &jobs[index % queue_size];
}

/* Each job's folder in this thread's table. A folder's jobs are consecutive,
 * so it is taken once a run. */
static void take_folders(struct fetcher* f, uint32_t first, uint32_t count) {
    int last = -1, dir = -1;
    f->taken_count = 0;
    for (uint32_t n = 0; n < count; n++) {
        const struct job* job = job_at(first + n);
        if (!f->own_table) {
            f->dir[n] = folders[job->folder].fd;
            continue;
        }
        if (job->fetch && job->folder != last) {
            last = job->folder;
            dir = (int)syscall(SYS_pidfd_getfd, walk_pidfd, folders[job->folder].fd, 0);
            if (dir >= 0)
                f->taken[f->taken_count++] = dir;
        }
        f->dir[n] = dir;
    }
}

static void drop_folders(struct fetcher* f) {
    for (int n = 0; n < f->taken_count; n++)
        close(f->taken[n]);
    f->taken_count = 0;
}

/* A listed regular file with the four plain calls. */
static int fetch_plain(int dir, const char* name) {
    int fd = openat(dir, name, file_open_flags | O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP ? verdict_link : verdict_error;
    struct stat status;
    int verdict = verdict_error;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        verdict = verdict_ok;
        if (status.st_size >= window_offset + window_length) {
            unsigned char window[window_length];
            verdict = pread(fd, window, window_length, window_offset) == window_length
                          ? judge(window)
                          : verdict_error;
        }
    }
    close(fd);
    return verdict;
}

static void fetch_run_plain(struct fetcher* f, uint32_t first, uint32_t count) {
    for (uint32_t n = 0; n < count; n++) {
        struct job* job = job_at(first + n);
        if (!job->fetch)
            finish(job, job->verdict);
        else
            finish(job, f->dir[n] < 0 ? verdict_retry : fetch_plain(f->dir[n], job->name));
    }
}

/* Takes count completions: an open's descriptor, or a read's length. */
static void reap(struct fetcher* f, unsigned count) {
    struct io_uring_cqe* cqe;
    for (unsigned n = 0; n < count; n++) {
        io_uring_wait_cqe(&f->ring, &cqe);
        uint64_t data = cqe->user_data;
        if ((data & 3) == 0)
            f->fd[data >> 2] = cqe->res;
        else if ((data & 3) == 1)
            f->got[data >> 2] = cqe->res;
        io_uring_cqe_seen(&f->ring, cqe);
    }
}

static unsigned submit_opens(struct fetcher* f, uint32_t first, uint32_t count) {
    unsigned submitted = 0;
    for (uint32_t n = 0; n < count; n++) {
        const struct job* job = job_at(first + n);
        f->fd[n] = -1;
        f->verdict[n] = job->fetch ? verdict_retry : job->verdict;
        if (!job->fetch || f->dir[n] < 0)
            continue;
        struct io_uring_sqe* sqe = io_uring_get_sqe(&f->ring);
        io_uring_prep_openat(sqe, f->dir[n], job->name, file_open_flags | O_NOFOLLOW, 0);
        sqe->user_data = (uint64_t)n << 2;
        submitted++;
    }
    return submitted;
}

/* Each open file's verdict as far as its fstat tells, and its window's read
 * linked to its close. */
static unsigned submit_reads(struct fetcher* f, uint32_t first, uint32_t count) {
    unsigned completions = 0;
    for (uint32_t n = 0; n < count; n++) {
        f->got[n] = 0;
        if (!job_at(first + n)->fetch || f->dir[n] < 0)
            continue;
        int fd = f->fd[n];
        f->verdict[n] = fd == -ELOOP ? verdict_link : verdict_error;
        if (fd < 0)
            continue;
        struct stat status;
        struct io_uring_sqe* sqe;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            f->verdict[n] = verdict_ok;
            if (status.st_size >= window_offset + window_length) {
                sqe = io_uring_get_sqe(&f->ring);
                io_uring_prep_read(sqe, fd, f->window[n], window_length, window_offset);
                sqe->flags |= IOSQE_IO_HARDLINK;
                sqe->user_data = (uint64_t)n << 2 | 1;
                f->got[n] = -1;
                completions++;
            }
        }
        sqe = io_uring_get_sqe(&f->ring);
        io_uring_prep_close(sqe, fd);
        sqe->user_data = (uint64_t)n << 2 | 2;
        completions++;
    }
    return completions;
}

static void fetch_run(struct fetcher* f, uint32_t first, uint32_t count) {
    take_folders(f, first, count);
    if (!f->has_ring) {
        fetch_run_plain(f, first, count);
        drop_folders(f);
        return;
    }
    unsigned submitted = submit_opens(f, first, count);
    io_uring_submit_and_wait(&f->ring, submitted);
    reap(f, submitted);
    drop_folders(f);
    unsigned completions = submit_reads(f, first, count);
    io_uring_submit_and_wait(&f->ring, completions);
    reap(f, completions);
    for (uint32_t n = 0; n < count; n++) {
        int verdict = f->verdict[n];
        if (verdict == verdict_ok && f->got[n] != 0)
            verdict = f->got[n] == window_length ? judge(f->window[n]) : verdict_error;
        finish(job_at(first + n), verdict);
    }
}

/* A ring that cannot be set up, or -p, leaves this thread the plain calls.
 * Only its own thread submits to and reaps a ring, so the kernel may leave
 * the completions' work to it. */
static void setup_ring(struct fetcher* f) {
    unsigned bounds[2] = {8, 1};
    if (plain_calls)
        return;
    if (io_uring_queue_init(2 * run_length, &f->ring,
                            IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN) != 0 &&
        io_uring_queue_init(2 * run_length, &f->ring, 0) != 0)
        return;
    io_uring_register_iowq_max_workers(&f->ring, bounds);
    f->has_ring = 1;
}

/* A table of the worker's own, holding the pidfd alone, where folders can be
 * taken from the walk's table; otherwise the walk's, shared. */
static void take_own_table(struct fetcher* f) {
    if (walk_pidfd < 0 || shared_table)
        return;
    int probe = (int)syscall(SYS_pidfd_getfd, walk_pidfd, walk_pidfd, 0);
    if (probe < 0)
        return;
    close(probe);
    if (unshare(CLONE_FILES) != 0)
        return;
    if (walk_pidfd > 0)
        close_range(0, (unsigned)walk_pidfd - 1, 0);
    close_range((unsigned)walk_pidfd + 1, ~0U, 0);
    f->own_table = 1;
}

static void* work(void* argument) {
    struct fetcher* f = argument;
    take_own_table(f);
    setup_ring(f);
    for (;;) {
        uint32_t seen = atomic_load(&offered), first, count;
        if (claim(&first, &count)) {
            fetch_run(f, first, count);
            continue;
        }
        atomic_fetch_add(&idle_workers, 1);
        if (atomic_load(&offered) == seen)
            futex_wait(&offered, seen);
        atomic_fetch_sub(&idle_workers, 1);
    }
    return NULL;
}

static void release_folder(int slot) {
    if (--folders[slot].holds == 0)
        close(folders[slot].fd);
}

/* The verdict a worker left to the walk's thread, which has the folder. */
static int settle(const struct job* job) {
    int dir = folders[job->folder].fd, verdict = job->verdict;
    if (verdict == verdict_retry)
        verdict = fetch_plain(dir, job->name);
    return verdict == verdict_link ? examine_plain(dir, job->name) : verdict;
}

/* Prints the finished jobs at the head of the queue; 0 when there were none. */
static int print_finished(void) {
    int any = 0;
    for (; printed != queued; printed++) {
        struct job* job = job_at(printed);
        if (atomic_load(&job->state) != job_done)
            break;
        struct folder* folder = &folders[job->folder];
        print_line(folder->shown, folder->shown_length, job->name, settle(job));
        release_folder(job->folder);
        any = 1;
    }
    return any;
}

/* Prints what is finished or, when the head is not, fetches a run or waits
 * for the head, so that each call brings the report closer to its end. */
static void service(void) {
    if (print_finished() || printed == queued)
        return;
    publish();
    uint32_t first, count;
    if (claim(&first, &count)) {
        fetch_run(&fetchers[max_workers], first, count);
        return;
    }
    struct job* head = job_at(printed);
    uint32_t state = job_pending;
    if (atomic_compare_exchange_strong(&head->state, &state, job_awaited))
        while (atomic_load(&head->state) == job_awaited)
            futex_wait(&head->state, job_awaited);
}

static void enqueue(int slot, const char* name, int fetch, int verdict) {
    while (queued - printed == queue_size)
        service();
    struct job* job = job_at(queued);
    memcpy(job->name, name, strlen(name) + 1);
    job->folder = (uint16_t)slot;
    job->fetch = (uint8_t)fetch;
    job->verdict = (int16_t)verdict;
    atomic_store_explicit(&job->state, job_pending, memory_order_relaxed);
    folders[slot].holds++;
    queued++;
    if (queued - atomic_load(&published) >= run_length)
        publish();
}

/* A slot for a folder shown as shown[0, shown_length). Slots held only by
 * the walk's own path are at most max_depth, so printing frees one. */
static int take_folder(size_t shown_length) {
    static int next;
    for (;;) {
        for (int n = 0; n < folder_slots; n++, next = (next + 1) % folder_slots)
            if (folders[next].holds == 0) {
                struct folder* folder = &folders[next];
                folder->holds = 1;
                folder->shown_length = shown_length;
                memcpy(folder->shown, shown, shown_length);
                return next;
            }
        service();
    }
}

/* The walk's open_folder: the folder's slot is taken first, so that the
 * slots bound the descriptors. */
static int open_held(int parent, const char* name, int depth, size_t shown_length) {
    int slot = take_folder(shown_length);
    int dir = openat(parent, name, folder_open_flags | (depth > 0 ? O_NOFOLLOW : 0));
    if (dir < 0) {
        folders[slot].holds = 0;
        return -1;
    }
    folders[slot].fd = dir;
    path_slots[depth] = slot;
    path_length = depth + 1;
    return dir;
}

/* The walk's close_folder: the folder stays open for its jobs not yet
 * printed. */
static int let_go(int dir) {
    (void)dir;
    release_folder(path_slots[--path_length]);
    return 0;
}

/* Queues the files of the folder the walk is in. */
static void check_files(int dir, const char* buffer, ssize_t filled, size_t shown_length) {
    int slot = path_slots[path_length - 1];
    (void)shown_length;
    for (ssize_t next = 0; next < filled;) {
        const struct dirent64* entry = (const struct dirent64*)(buffer + next);
        next += entry->d_reclen;
        if (entry->d_name[0] == '.' || folder_kind(dir, entry) != not_folder)
            continue;
        if (entry->d_type == DT_REG)
            enqueue(slot, entry->d_name, 1, 0);
        else
            enqueue(slot, entry->d_name, 0, examine_plain(dir, entry->d_name));
    }
    publish();
}

/* Descriptors open now, inherited ones too, the listing's own left out. */
static int open_descriptors(void) {
    int dir = open("/proc/self/fd", folder_open_flags), ended, count = -3;
    if (dir < 0)
        return -1;
    for (ssize_t filled; (filled = list_more(dir, listings[0], &ended)) > 0;)
        for (ssize_t next = 0; next < filled; count++)
            next += ((const struct dirent64*)(listings[0] + next))->d_reclen;
    close(dir);
    return count;
}

/* Folders take what the descriptor limit leaves once a run of files is open,
 * up to max_folders. The walk's path holds up to max_depth folders with no
 * job; the rest hold the read-ahead, which slows as they get fewer but never
 * stops. */
static int fit_folders(void) {
    struct rlimit limit;
    int others = open_descriptors() + run_length;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || others < run_length)
        return 0;
    if (limit.rlim_cur < (rlim_t)(max_folders + others))
        folder_slots = (int)limit.rlim_cur - others;
    return folder_slots > max_depth;
}

/* One fewer than the processors this process may run on. */
static int spare_processors(void) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int count = CPU_COUNT(&set) - 1;
    return count < max_workers ? count : max_workers;
}

/* The workers take no signal: one meant for the process finds the walk's
 * thread. */
static int start_workers(int count) {
    pthread_attr_t attributes;
    pthread_t thread;
    sigset_t all, old;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, worker_stack) != 0)
        return 0;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int started = 0;
    while (started < count && pthread_create(&thread, &attributes, work, &fetchers[started]) == 0)
        started++;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    return started == count;
}

int main(int argc, char** argv) {
    int workers = spare_processors();
    for (; argc > 1 && argv[1][0] == '-'; argc--, argv++) {
        char* end;
        if (strcmp(argv[1], "-p") == 0 || strcmp(argv[1], "-s") == 0) {
            *(argv[1][1] == 'p' ? &plain_calls : &shared_table) = 1;
            continue;
        }
        long count = strtol(argv[1] + 2, &end, 10);
        if (argv[1][1] != 'w' || *end != '\0' || end == argv[1] + 2 || count < 0 ||
            count > max_workers)
            return 2;
        workers = (int)count;
    }
    if (argc < 3 || !read_table(argc - 2, argv + 2))
        return 2;
    make_pairs();
    setup_ring(&fetchers[max_workers]);
    walk_pidfd = (int)syscall(SYS_pidfd_open, getpid(), 0);
    if (!fit_folders())
        return 2;
    if (!start_workers(workers))
        return 2;
    open_folder = open_held;
    close_folder = let_go;
    walk_root(argv[1]);
    publish();
    while (printed != queued)
        service();
    flush();
    return 0;
}
