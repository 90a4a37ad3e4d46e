// The read-ahead's engine on worker threads, where io_uring is missing or
// refused.
//
// Workers take the jobs in order and do for each what the ring does: open
// it relative to the directory, never blocking and never following a link;
// fstat what was opened, so that a FIFO or a device swapped in after the
// listing is told by what was opened; read the window only from a regular
// file of a whole window; close. When the job the walk waits for is still
// waiting for a worker, the walk runs it itself rather than wait for one to
// wake.
//
// A job holds a descriptor only while it runs, so at most one per worker is
// held; a job whose open finds none free is not fetched, and fewer workers
// run from then on. A thread with nothing to do sleeps on a futex at once:
// spinning would take the processor from the threads with work, and on a
// small machine cost more than it saves.
//
// Running counts of jobs beside the queue's, each compared by difference:
//   published  handed to the workers
//   claimed    taken to run, by a worker or by the walk
//
//   the workers              work, claim_next, fetch
//   the walk's side          publish, claim_through, threads_wait_for
#include "posix_calls.h"
#include "posix_raw_threads.h"
#include "posix_readahead_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>

namespace {

// Worker threads: enough to keep a disk's queue full on a cold cache, where
// each waits on the disk.
constexpr unsigned worker_limit = 32;
// A worker needs little: a few frames and a struct stat.
constexpr size_t worker_stack_size = 64 * 1024;
// Jobs are handed to the workers this many at a time, so that waking them
// costs less than the work they are woken for.
constexpr unsigned publish_batch = 32;

std::atomic<unsigned> published;
std::atomic<unsigned> claimed;
std::atomic<unsigned> sleeping;       // workers asleep on published
std::atomic<unsigned> walk_waits_for; // the job + 1 that the walk sleeps on
std::atomic<unsigned> workers_allowed;
// Claimed by the walk, which runs it at its take; the walk's alone.
bool walks_own[job_capacity];

alignas(16) unsigned char worker_stacks[worker_limit][worker_stack_size];

// Count a is ahead of count b, across a wrap.
bool ahead(unsigned a, unsigned b) {
    return (int)(a - b) > 0;
}

// With no descriptor free, fewer workers run from now on, so that fewer
// descriptors are held at once.
void fewer_workers() {
    unsigned allowed = workers_allowed.load();
    workers_allowed.store(allowed > 2 ? allowed / 2 : 1);
}

void fetch(ReadAheadJob& job) {
    Fetched& result = job.result;
    int fd = posix_test_hooks.fetch_result(
        fetch_open, raw_openat(job.directory, job.name, file_open_flags | O_NOFOLLOW));
    if (fd < 0) {
        // CreateFileA opens the file itself: a link found in its place
        // (ELOOP) is then treated as a listed link, and with no descriptor
        // free it waits until the jobs under way are done.
        if (fd == -EMFILE || fd == -ENFILE)
            fewer_workers();
        return;
    }
    struct stat status;
    if (raw_fstat(fd, &status) != 0) {
        raw_close(fd);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        result.outcome = Fetched::not_regular;
    } else {
        result.outcome = Fetched::fetched;
        result.size = (unsigned long long)status.st_size;
        if (result.size >= (unsigned long long)(window_offset + window_length))
            result.window_read = posix_test_hooks.fetch_result(
                fetch_read, (int)raw_pread(fd, result.window, window_length, window_offset));
    }
    raw_close(fd);
}

void finish(ReadAheadJob& job, unsigned index) {
    job.done.store(1);
    if (walk_waits_for.load() == index + 1)
        raw_futex_wake(job.done, 1);
}

// The next job published, claimed for worker self; sleeps while there is
// none. A worker no longer among those allowed to run sleeps for good, and
// so never takes a wake meant for one that may run.
unsigned claim_next(unsigned self) {
    for (;;) {
        unsigned allowed = workers_allowed.load();
        if (self >= allowed) {
            raw_futex_wait(workers_allowed, allowed);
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
            raw_futex_wait(published, ready);
        sleeping.fetch_sub(1);
    }
}

int work(void* self) {
    for (;;) {
        unsigned index = claim_next((unsigned)(uintptr_t)self);
        ReadAheadJob& job = job_at(index);
        if (!job.dropped.load())
            fetch(job);
        finish(job, index);
    }
}

// Claims for the walk every job before end that no worker has claimed;
// dropped ones are done at once, the others are run at their take.
void claim_through(unsigned end) {
    unsigned first = claimed.load();
    while (ahead(end, first) && !claimed.compare_exchange_weak(first, end))
        ;
    for (; ahead(end, first); first++) {
        walks_own[first % job_capacity] = true;
        if (job_at(first).dropped.load())
            job_at(first).done.store(1);
    }
}

unsigned threads_set_up(unsigned descriptors) {
    if (!raw_threads_offered())
        return 0;
    unsigned workers = 0;
    unsigned limit = descriptors < worker_limit ? descriptors : worker_limit;
    // Each worker may run from its start; those that do not start never ask.
    workers_allowed.store(limit);
    while (workers < limit && start_raw_thread(work, (void*)(uintptr_t)workers,
                                               worker_stacks[workers], worker_stack_size))
        workers++;
    workers_allowed.store(workers);
    // A job holds no descriptor while it waits, so every slot may be filled.
    return workers > 0 ? job_capacity : 0;
}

void threads_add(unsigned job) {
    walks_own[job % job_capacity] = false;
}

// Wakes a sleeping worker for each job added: a worker woken for a job
// that another took meanwhile goes back to sleep.
void threads_hand_over(unsigned end, bool now) {
    unsigned added = end - published.load();
    if (added == 0 || (!now && added < publish_batch))
        return;
    published.store(end);
    if (sleeping.load() > 0)
        raw_futex_wake(published, (int)added);
}

void threads_wait_for(unsigned index) {
    claim_through(index + 1);
    ReadAheadJob& job = job_at(index);
    if (walks_own[index % job_capacity] && job.done.load() == 0) {
        fetch(job);
        job.done.store(1);
        return;
    }
    walk_waits_for.store(index + 1);
    while (job.done.load() == 0)
        raw_futex_wait(job.done, 0);
    walk_waits_for.store(0);
}

bool threads_is_idle(unsigned job) {
    return job_at(job).done.load() != 0;
}

// The jobs that no worker has claimed the walk claims, so that none starts
// one meanwhile. True when a worker had taken a job not yet retired: one
// that may have held a descriptor a moment ago, though it is done by now.
bool threads_settle(unsigned first, unsigned end) {
    claim_through(end);
    bool workers_took = false;
    for (unsigned index = first; index != end; index++) {
        if (walks_own[index % job_capacity])
            continue;
        workers_took = true;
        threads_wait_for(index);
    }
    return workers_took;
}

} // namespace

const ReadAheadEngine thread_engine = {threads_set_up,   threads_add,     threads_hand_over,
                                       threads_wait_for, threads_is_idle, threads_settle};
