// The read-ahead's engine on worker threads, where io_uring is missing or
// refused.
//
// Workers take the jobs in order and run each one's steps
// (posix_readahead_engine.h). When the job the walk waits for is still
// waiting for a worker, the walk runs it itself rather than wait for one to
// wake. A thread with nothing to do sleeps on a futex at once: spinning
// would take the processor from the threads with work, and on a small
// machine cost more than it saves.
//
// A job holds a descriptor only while it runs, so every slot may be filled,
// and the workers that may run keep to the descriptor policy
// (posix_readahead.cpp).
//
// The protocol. Jobs are counted by running counts that wrap, compared by
// difference. The shared words, each a 32-bit atomic, and who writes them:
//
//   published        the walk (hand_over): jobs before it are the workers'
//                    to claim. Workers with nothing to claim sleep on it.
//   claimed          whoever claims: a worker, one job at a time, by
//                    compare-and-swap; the walk, every job up to the one it
//                    needs (claim_through). Each job is claimed once, and
//                    its claimer alone runs it.
//   sleeping         workers, around their sleep on published.
//   job.done         the job's claimer, once its result is in place; the
//                    queue clears it before the job is published. The walk
//                    sleeps on it when it waits for a worker's job.
//   walk_waits_for   the walk: the job + 1 it sleeps on, 0 when awake.
//   workers_allowed  the walk at the start; halved by any thread whose open
//                    found no descriptor free (fewer_workers). A worker
//                    numbered at or above it ends once its job is done.
//   job.dropped      the walk; a worker that reads it late only fetches a
//                    job for nothing.
//
// The handshakes, and the order each needs:
//   1. A job's fields, then published (the walk); published, then the job's
//      fields (a worker). Release and acquire: the queue fills in a job
//      before it is published, and the worker that claims it reads it after.
//   2. published, then sleeping (the walk, which wakes the workers only
//      when one sleeps); sleeping, then published (a worker, which sleeps
//      only when nothing new was published). Each side stores one word and
//      loads the other, so release and acquire would let each miss the
//      other's store: the walk would skip the wake while the worker goes to
//      sleep. Both sides are sequentially consistent, so at least one sees
//      the other; the futex checks published again in the kernel.
//   3. job.done, then walk_waits_for (a worker); walk_waits_for, then
//      job.done (the walk). The same store-then-load on each side, and
//      sequentially consistent for the same reason; done is also the
//      release of the result, which the walk reads after it.
//   4. job.done, then the slot's reuse: the walk reads done with acquire
//      before it retires a slot, so the worker's writes to the result come
//      before the queue writes the next job there.
// claimed needs no order of its own: what a claimer reads of the job was
// ordered by handshake 1. workers_allowed and dropped are hints, relaxed.
//
// Who wakes whom. Every sleep on a futex word has its waker on record
// before it begins, so that none lasts for good while work waits on it:
//   - the walk sleeps on job.done only for a job that a worker claimed
//     (the walk runs each job that it claimed itself), and walk_waits_for
//     tells that worker to wake it when the job is done;
//   - a worker sleeps on published only while sleeping counts it, and the
//     walk wakes as many sleeping workers as jobs it publishes. After the
//     run's last listing nothing is published, and the workers sleep until
//     the process ends, which waits for none of them.
// A worker no longer allowed to run ends, and when a wake on published
// woke it, passes the wake on first, so that a worker that may run takes
// it.
//
//   the workers              work, claim_next, fetch, finish
//   the walk's side          threads_hand_over, claim_through,
//                            threads_wait_for, threads_settle
//   the workers' stacks      guarded_stack
#include "posix_calls.h"
#include "posix_raw_threads.h"
#include "posix_readahead_engine.h"

#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>

namespace {

// Worker threads: enough to keep a disk's queue full on a cold cache, where
// each waits on the disk.
constexpr unsigned worker_limit = 32;
// A worker needs little: a few frames and a struct stat.
constexpr size_t worker_stack_size = 64 * 1024;
// Below each stack, a region that no access may touch, so that a worker
// that runs past its stack faults there rather than write into another's
// frames. As large as the largest page Linux uses, so that it is whole
// pages everywhere.
constexpr size_t stack_guard_size = 64 * 1024;
// Jobs are handed to the workers this many at a time, so that waking them
// costs less than the work they are woken for.
constexpr unsigned publish_batch = 32;

using Word = std::atomic<unsigned>;
// A futex is a 32-bit word that the kernel reads as it is; a lock would
// leave it beside the value.
static_assert(sizeof(Word) == 4 && Word::is_always_lock_free,
              "futex words must be plain 32-bit atomics");
static_assert(sizeof(ReadAheadJob::done) == 4 && decltype(ReadAheadJob::done)::is_always_lock_free,
              "job.done is a futex word");

Word published;
Word claimed;
Word sleeping;
Word walk_waits_for;
Word workers_allowed;

struct alignas(stack_guard_size) WorkerStack {
    unsigned char guard[stack_guard_size];
    unsigned char stack[worker_stack_size];
};
WorkerStack worker_stacks[worker_limit];

// Count a is ahead of count b, across a wrap.
bool ahead(unsigned a, unsigned b) {
    return (int)(a - b) > 0;
}

// The descriptor policy, here: half as many workers run from now on.
void fewer_workers() {
    unsigned allowed = workers_allowed.load(std::memory_order_relaxed);
    while (allowed > 1 &&
           !workers_allowed.compare_exchange_weak(allowed, allowed / 2, std::memory_order_relaxed))
        ;
}

void fetch(ReadAheadJob& job) {
    Fetched& result = job.result;
    int fd = posix_test_hooks.fetch_result(
        fetch_open, raw_openat(job.directory, job.name, regular_file_open_flags));
    if (fd < 0) {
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

// Handshakes 3 and 4: done releases the result.
void finish(ReadAheadJob& job, unsigned index) {
    job.done.store(1, std::memory_order_seq_cst);
    if (walk_waits_for.load(std::memory_order_seq_cst) == index + 1)
        raw_futex_wake(job.done, 1);
}

// Claims the next job published for worker self, into job; sleeps while
// there is none. False once self is no longer allowed to run: nothing would
// ever wake it again, so it ends rather than sleep.
bool claim_next(unsigned self, unsigned& job) {
    bool woken_on_published = false;
    for (;;) {
        if (self >= workers_allowed.load(std::memory_order_relaxed)) {
            // The wake may have been meant for a worker that may run.
            if (woken_on_published)
                raw_futex_wake(published, 1);
            return false;
        }
        // Handshake 1.
        unsigned ready = published.load(std::memory_order_acquire);
        unsigned next = claimed.load(std::memory_order_relaxed);
        if (ahead(ready, next)) {
            if (claimed.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) {
                job = next;
                return true;
            }
            continue;
        }
        // Handshake 2.
        sleeping.fetch_add(1, std::memory_order_seq_cst);
        if (published.load(std::memory_order_seq_cst) == ready)
            raw_futex_wait(published, ready);
        sleeping.fetch_sub(1, std::memory_order_seq_cst);
        woken_on_published = true;
    }
}

int work(void* self) {
    for (unsigned index; claim_next((unsigned)(uintptr_t)self, index);) {
        ReadAheadJob& job = job_at(index);
        if (!job.dropped.load(std::memory_order_relaxed))
            fetch(job);
        finish(job, index);
    }
    return 0;
}

// Claims for the walk every job before end that no worker has claimed;
// dropped ones are done at once, the others are run at their take.
void claim_through(unsigned end) {
    unsigned first = claimed.load(std::memory_order_relaxed);
    while (ahead(end, first) &&
           !claimed.compare_exchange_weak(first, end, std::memory_order_relaxed))
        ;
    for (; ahead(end, first); first++) {
        job_at(first).walks_own = true;
        if (job_at(first).dropped.load(std::memory_order_relaxed))
            job_at(first).done.store(1, std::memory_order_relaxed);
    }
}

// Worker n's stack, with its guard made untouchable; null when the system
// refuses the guard, since an unguarded stack would let an overflow write
// into another worker's frames unseen.
unsigned char* guarded_stack(unsigned n) {
    WorkerStack& stack = worker_stacks[n];
    if (posix_calls.mprotect(stack.guard, sizeof stack.guard, PROT_NONE) != 0)
        return nullptr;
    return stack.stack;
}

unsigned threads_set_up(unsigned descriptors) {
    if (!raw_threads_offered())
        return 0;
    unsigned workers = 0;
    unsigned limit = descriptors < worker_limit ? descriptors : worker_limit;
    // Each worker may run from its start; those that do not start never ask.
    workers_allowed.store(limit, std::memory_order_relaxed);
    for (; workers < limit; workers++) {
        unsigned char* stack = guarded_stack(workers);
        if (stack == nullptr ||
            !start_raw_thread(work, (void*)(uintptr_t)workers, stack, worker_stack_size))
            break;
    }
    workers_allowed.store(workers, std::memory_order_relaxed);
    return workers > 0 ? job_capacity : 0;
}

void threads_add(unsigned job) {
    job_at(job).walks_own = false;
}

// Wakes a sleeping worker for each job added: a worker woken for a job
// that another took meanwhile goes back to sleep. Handshakes 1 and 2.
void threads_hand_over(unsigned end, bool now) {
    unsigned added = end - published.load(std::memory_order_relaxed);
    if (added == 0 || (!now && added < publish_batch))
        return;
    published.store(end, std::memory_order_seq_cst);
    if (sleeping.load(std::memory_order_seq_cst) > 0)
        raw_futex_wake(published, (int)added);
}

// Handshake 3, on the walk's side.
void threads_wait_for(unsigned index) {
    claim_through(index + 1);
    ReadAheadJob& job = job_at(index);
    if (job.walks_own && job.done.load(std::memory_order_relaxed) == 0) {
        fetch(job);
        job.done.store(1, std::memory_order_relaxed);
        return;
    }
    walk_waits_for.store(index + 1, std::memory_order_seq_cst);
    while (job.done.load(std::memory_order_seq_cst) == 0)
        raw_futex_wait(job.done, 0);
    walk_waits_for.store(0, std::memory_order_relaxed);
}

// Handshake 4.
bool threads_is_idle(unsigned job) {
    return job_at(job).done.load(std::memory_order_acquire) != 0;
}

// The jobs that no worker has claimed the walk claims, so that none starts
// one meanwhile. True when a worker had taken a job not yet retired: one
// that may have held a descriptor a moment ago, though it is done by now.
bool threads_settle(unsigned first, unsigned end) {
    claim_through(end);
    bool workers_took = false;
    for (unsigned index = first; index != end; index++) {
        if (job_at(index).walks_own)
            continue;
        workers_took = true;
        threads_wait_for(index);
    }
    return workers_took;
}

// The workers hold no descriptor of their own.
bool threads_give_back_own() {
    return false;
}

} // namespace

const ReadAheadEngine thread_engine = {threads_set_up,       threads_add,     threads_hand_over,
                                       threads_wait_for,     threads_is_idle, threads_settle,
                                       threads_give_back_own};
