// Read-ahead through worker threads, where io_uring is missing or refused.
//
// The walk queues each regular file of the listing as a job, and workers
// take the jobs in order and do for each what the ring does: open it
// relative to the directory, never blocking and never following a link;
// fstat what was opened, so that a FIFO or a device swapped in after the
// listing is told by what was opened; read the window only from a regular
// file of a whole window; close. The walk takes the results in listing
// order. When the job it wants is still waiting for a worker, the walk runs
// it itself rather than wait for one to wake.
//
// A job holds a descriptor only while it runs, so at most one per worker is
// held; a job whose open finds none free is not fetched, and fewer workers
// run from then on. A thread with nothing to do sleeps on a futex at once:
// spinning would take the processor from the threads with work, and on a
// small machine cost more than it saves.
//
// Counts of jobs, each running on and compared by difference:
//   queued     filled in by the walk
//   published  handed to the workers
//   claimed    taken to run, by a worker or by the walk
//   taken      taken by the walk in listing order, or dropped
//   retired    done and taken, their slots free again
//
//   the workers              work, claim_next, fetch
//   the walk's side          top_up, publish, claim_through, wait_for
//   the engine's calls       threads_start, threads_begin, threads_take,
//                            threads_stop, threads_release
#include "posix_calls.h"
#include "posix_readahead_engine.h"
#include "posix_threads.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

// Job slots: enough to keep every worker busy a good way ahead of the walk;
// a power of two, so that the running counts wrap cleanly.
constexpr unsigned job_capacity = 256;
// Worker threads: enough to keep a disk's queue full on a cold cache, where
// each waits on the disk.
constexpr unsigned worker_limit = 32;
// A worker needs little: a few frames and a struct stat.
constexpr size_t worker_stack_size = 64 * 1024;
// Jobs are handed to the workers this many at a time, so that waking them
// costs less than the work they are woken for.
constexpr unsigned publish_batch = 32;

struct Job {
    int directory;
    const char* name; // in the listing
    // 1 once the result is there; the walk sleeps on it.
    std::atomic<unsigned> done;
    // Listed before a file that was asked for, and never asked for itself.
    std::atomic<bool> dropped;
    bool walks_own; // claimed by the walk, which runs it at its take
    Fetched result;
};

static Job jobs[job_capacity];
static std::atomic<unsigned> published;
static std::atomic<unsigned> claimed;
static std::atomic<unsigned> sleeping;       // workers asleep on published
static std::atomic<unsigned> walk_waits_for; // the index + 1 of the job the walk sleeps on
static std::atomic<unsigned> workers_allowed;
static unsigned queued;
static unsigned taken;
static unsigned retired;

alignas(16) static unsigned char worker_stacks[worker_limit][worker_stack_size];

// The listing being read ahead: its directory and the entries not yet queued.
static int listing_directory = -1;
static const char* listing_cursor;
static const char* listing_end;

// Count a is ahead of count b, across a wrap.
static bool ahead(unsigned a, unsigned b) {
    return (int)(a - b) > 0;
}

// With no descriptor free, fewer workers run from now on, so that fewer
// descriptors are held at once.
static void fewer_workers() {
    unsigned allowed = workers_allowed.load();
    workers_allowed.store(allowed > 2 ? allowed / 2 : 1);
}

static void fetch(Job& job) {
    Fetched& result = job.result;
    result.outcome = Fetched::not_fetched;
    result.window_read = 0;
    int fd = posix_calls.fetch_result(
        fetch_open, thread_openat(job.directory, job.name, file_open_flags | O_NOFOLLOW));
    if (fd < 0) {
        // CreateFileA opens the file itself: a link found in its place
        // (ELOOP) is then treated as a listed link, and with no descriptor
        // free it waits until the jobs under way are done.
        if (fd == -EMFILE || fd == -ENFILE)
            fewer_workers();
        return;
    }
    struct stat status;
    if (thread_fstat(fd, &status) != 0) {
        thread_close(fd);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        result.outcome = Fetched::not_regular;
    } else {
        result.outcome = Fetched::fetched;
        result.size = (unsigned long long)status.st_size;
        if (result.size >= (unsigned long long)(window_offset + window_length))
            result.window_read = posix_calls.fetch_result(
                fetch_read, (int)thread_pread(fd, result.window, window_length, window_offset));
    }
    thread_close(fd);
}

static void finish(Job& job, unsigned index) {
    job.done.store(1);
    if (walk_waits_for.load() == index + 1)
        thread_wake(job.done, 1);
}

// The next job published, claimed for worker self; sleeps while there is
// none. A worker no longer among those allowed to run sleeps for good, and
// so never takes a wake meant for one that may run.
static unsigned claim_next(unsigned self) {
    for (;;) {
        unsigned allowed = workers_allowed.load();
        if (self >= allowed) {
            thread_wait(workers_allowed, allowed);
            continue;
        }
        unsigned ready = published.load();
        unsigned next = claimed.load();
        if (ahead(ready, next)) {
            if (claimed.compare_exchange_weak(next, next + 1))
                return next;
            continue;
        }
        sleeping.fetch_add(1);
        if (published.load() == ready)
            thread_wait(published, ready);
        sleeping.fetch_sub(1);
    }
}

static int work(void* self) {
    for (;;) {
        unsigned index = claim_next((unsigned)(uintptr_t)self);
        Job& job = jobs[index % job_capacity];
        if (job.dropped.load())
            job.result.outcome = Fetched::not_fetched;
        else
            fetch(job);
        finish(job, index);
    }
}

static bool threads_start(unsigned jobs_allowed) {
    if (!threads_offered())
        return false;
    unsigned workers = 0;
    unsigned limit = jobs_allowed < worker_limit ? jobs_allowed : worker_limit;
    // Each worker may run from its start; those that do not start never ask.
    workers_allowed.store(limit);
    while (workers < limit &&
           thread_start(work, (void*)(uintptr_t)workers, worker_stacks[workers], worker_stack_size))
        workers++;
    workers_allowed.store(workers);
    return workers > 0;
}

// Wakes a sleeping worker for each job added: a worker woken for a job
// that another took meanwhile goes back to sleep.
static void publish() {
    unsigned added = queued - published.load();
    if (added == 0)
        return;
    published.store(queued);
    if (sleeping.load() > 0)
        thread_wake(published, (int)added);
}

// Queues the listing's next regular files while there are slots free.
static void top_up() {
    while (queued - retired < job_capacity) {
        const char* name = next_listed_file(listing_cursor, listing_end);
        if (name == nullptr)
            break;
        Job& job = jobs[queued % job_capacity];
        job.directory = listing_directory;
        job.name = name;
        job.done.store(0);
        job.dropped.store(false);
        job.walks_own = false;
        queued++;
    }
    if (queued - published.load() >= publish_batch || listing_cursor == listing_end)
        publish();
}

// Claims for the walk every job before end that no worker has claimed;
// dropped ones are done at once, the others are run at their take.
static void claim_through(unsigned end) {
    unsigned first = claimed.load();
    while (ahead(end, first) && !claimed.compare_exchange_weak(first, end))
        ;
    for (; ahead(end, first); first++) {
        Job& job = jobs[first % job_capacity];
        job.walks_own = true;
        if (job.dropped.load())
            job.done.store(1);
    }
}

static void wait_for(unsigned index) {
    Job& job = jobs[index % job_capacity];
    walk_waits_for.store(index + 1);
    while (job.done.load() == 0)
        thread_wait(job.done, 0);
    walk_waits_for.store(0);
}

static void retire() {
    while (retired != taken && jobs[retired % job_capacity].done.load() != 0)
        retired++;
}

static void threads_begin(int directory, const char* entries, const char* end) {
    listing_directory = directory;
    listing_cursor = entries;
    listing_end = end;
    top_up();
}

static void threads_take(int directory, const char* name, Fetched& fetched) {
    if (directory != listing_directory)
        return;
    for (; taken != queued && jobs[taken % job_capacity].name < name; taken++)
        jobs[taken % job_capacity].dropped.store(true);
    if (taken == queued || jobs[taken % job_capacity].name != name)
        return;
    unsigned index = taken;
    Job& job = jobs[index % job_capacity];
    claim_through(index + 1);
    if (job.walks_own && job.done.load() == 0) {
        fetch(job);
        job.done.store(1);
    } else {
        wait_for(index);
    }
    taken++;
    fetched = job.result;
    retire();
    top_up();
}

// Waits until every job a worker claimed is done; the others the walk
// claims, so that no worker starts one meanwhile. True when a worker had
// taken a job not yet retired: one that may have held a descriptor a moment
// ago, though it is done by now.
static bool settle() {
    claim_through(queued);
    bool workers_took = false;
    for (unsigned index = retired; index != queued; index++) {
        Job& job = jobs[index % job_capacity];
        if (job.walks_own)
            continue;
        workers_took = true;
        if (job.done.load() == 0)
            wait_for(index);
    }
    return workers_took;
}

static void threads_stop() {
    for (; taken != queued; taken++)
        jobs[taken % job_capacity].dropped.store(true);
    settle();
    retired = taken;
    listing_cursor = listing_end = nullptr;
    listing_directory = -1;
}

static bool threads_release() {
    return settle();
}

const ReadAheadEngine thread_engine = {threads_start, threads_begin, threads_take, threads_stop,
                                       threads_release};
