// The read-ahead's engine on io_uring.
//
// Each job runs its steps (posix_readahead_engine.h) in two rounds, each
// submitted with the other jobs' in one system call:
//   1. the openat, then a plain fstat of the descriptor opened;
//   2. for a regular file of a whole window, a read of the window, linked to
//      the close; otherwise the close alone.
// Every job queued is under way in the kernel, so each may hold a
// descriptor, and the kernel runs the blocking steps in at most
// kernel_workers threads.
//
// A submission that the kernel refuses for now, or that a signal
// interrupts, is tried again, but only so often in a row (uring_submit). One
// that fails for good gives the ring up (give_up).
//
// The walk waits only for a completion that must come: it looks for what
// it waits for right after a reap, and waits with no reap between the look
// and the wait (wait_for_completion); the ring waits only while an entry of
// its own is in the kernel without its completion, and where its count and
// the kernel's ring disagree it waits not at all (uring_wait). A ring that
// cannot wait is given up as one that fails, so no wait is endless.
//
//   steps of a job             ring_add, on_completion
//   the walk's waits           ring_wait_for, ring_settle, wait_for_completion
//   a ring that fails          give_up, ring_give_back_own
#include "posix_calls.h"
#include "posix_readahead_engine.h"
#include "posix_uring.h"

#include <errno.h>
#include <sys/stat.h>

namespace {

// Kernel threads for blocking opens and reads: enough to keep a disk's
// queue busy on a cold cache, few enough not to crowd a small machine.
constexpr unsigned kernel_workers = 8;
// Steps prepared beyond this many are submitted without waiting for a take.
constexpr unsigned submit_batch = 32;
// Each job has at most two steps in the kernel at once, so every completion
// the jobs can have out fits the completion queue, and the kernel never has
// to hold one back and refuse submissions until it is reaped.
constexpr unsigned submission_entries = job_capacity;
constexpr unsigned completion_entries = 4 * job_capacity;
static_assert(completion_entries >= 2 * job_capacity,
              "every completion the jobs can have out must fit the completion queue");

enum Step : unsigned { step_open, step_read, step_close };

// The walk's ring; running while it is not given up.
Ring ring;
bool running;

unsigned slot_of(const io_uring_cqe& completion) {
    return (unsigned)(completion.user_data >> 2);
}

// The job's outcome, and the job done: what the walk waits for. Its last
// step, a close, may still be under way (ring_is_idle).
void record(ReadAheadJob& job, Fetched::Outcome outcome) {
    job.result.outcome = outcome;
    job.done.store(1);
}

// A job's close is queued only once its open is handled, so what an open
// reaped after the ring was given up opened is closed at once.
void reap_abandoned(const io_uring_cqe& completion) {
    if ((Step)(completion.user_data & 3) == step_open && completion.res >= 0)
        posix_calls.close(completion.res);
}

// A close that the kernel was never handed is made here.
void close_dropped(const io_uring_sqe& entry) {
    if (entry.opcode == IORING_OP_CLOSE)
        posix_calls.close(entry.fd);
}

// A failed submission leaves the ring to the kernel; the process goes on
// without it, and its descriptor is closed. What the kernel has finished is
// reaped first, and each close it was never handed is made here, so that no
// job's descriptor is left open. An open still running in the kernel may yet
// leave one.
void give_up() {
    if (!running)
        return;
    running = false;
    uring_reap(ring);
    uring_stop(ring, close_dropped);
    for (unsigned slot = 0; slot < job_capacity; slot++) {
        job_at(slot).steps = 0;
        if (job_at(slot).done.load() == 0)
            record(job_at(slot), Fetched::not_fetched);
    }
    readahead_engine_given_up();
}

void prepare(io_uring_sqe* entry, unsigned char opcode, int fd, unsigned job, Step step) {
    entry->opcode = opcode;
    entry->fd = fd;
    entry->user_data = (unsigned long long)(job % job_capacity) << 2 | step;
    job_at(job).steps++;
}

// An entry for a job's step, with room for count - 1 more after it. Where
// the submission that would make room fails, the ring is given up and null
// comes back; fd, what the job opened, is closed then, since no close of its
// is queued.
io_uring_sqe* step_entry(unsigned count, int fd) {
    io_uring_sqe* entry = uring_next_entry(ring, count);
    if (entry == nullptr) {
        if (fd >= 0)
            posix_calls.close(fd);
        give_up();
    }
    return entry;
}

void queue_close(unsigned job, int fd) {
    io_uring_sqe* entry = step_entry(1, fd);
    if (entry == nullptr)
        return;
    prepare(entry, IORING_OP_CLOSE, fd, job, step_close);
}

// The read and the close go in one submission, hard-linked, so that the
// close follows the read even when the read fails or comes up short.
void queue_read(unsigned job, int fd) {
    io_uring_sqe* entry = step_entry(2, fd);
    if (entry == nullptr)
        return;
    prepare(entry, IORING_OP_READ, fd, job, step_read);
    entry->addr = (unsigned long long)job_at(job).result.window;
    entry->len = window_length;
    entry->off = window_offset;
    entry->flags = IOSQE_IO_HARDLINK;
    queue_close(job, fd);
}

// The ring's own statx would run in a kernel thread each time, which costs
// more than a plain fstat.
void on_opened(unsigned slot, int fd) {
    ReadAheadJob& job = job_at(slot);
    if (fd < 0) {
        if (fd == -EMFILE || fd == -ENFILE)
            readahead_fewer_jobs();
        return record(job, Fetched::not_fetched);
    }
    struct stat status;
    if (job.dropped.load() || posix_calls.fstat(fd, &status) != 0) {
        record(job, Fetched::not_fetched);
        return queue_close(slot, fd);
    }
    if (!S_ISREG(status.st_mode)) {
        record(job, Fetched::not_regular);
        return queue_close(slot, fd);
    }
    job.result.size = (unsigned long long)status.st_size;
    if (job.result.size < (unsigned long long)(window_offset + window_length)) {
        record(job, Fetched::fetched);
        return queue_close(slot, fd);
    }
    queue_read(slot, fd);
}

void on_completion(const io_uring_cqe& completion) {
    if (!running)
        return reap_abandoned(completion);
    unsigned slot = slot_of(completion);
    job_at(slot).steps--;
    switch ((Step)(completion.user_data & 3)) {
    case step_open:
        return on_opened(slot, posix_test_hooks.fetch_result(fetch_open, completion.res));
    case step_read:
        job_at(slot).result.window_read = posix_test_hooks.fetch_result(fetch_read, completion.res);
        return record(job_at(slot), Fetched::fetched);
    case step_close:
        return;
    }
}

// Waits for at least one completion more. The caller looked for what it
// waits for since its last reap, and nothing was reaped after the look: a
// completion reaped there could have been the last one to come, and the
// wait would then be for nothing. A ring that cannot wait is given up, so
// that each job it held is done.
void wait_for_completion() {
    if (running && !uring_wait(ring))
        give_up();
}

unsigned ring_set_up(unsigned descriptors) {
    if (!uring_start(ring, submission_entries, completion_entries, kernel_workers, on_completion))
        return 0;
    running = true;
    return descriptors < job_capacity ? descriptors : job_capacity;
}

void ring_add(unsigned job) {
    job_at(job).steps = 0;
    if (!running)
        return record(job_at(job), Fetched::not_fetched);
    io_uring_sqe* entry = step_entry(1, -1);
    if (entry == nullptr)
        return;
    prepare(entry, IORING_OP_OPENAT, job_at(job).directory, job, step_open);
    entry->addr = (unsigned long long)job_at(job).name;
    entry->open_flags = regular_file_open_flags;
}

void ring_hand_over(unsigned, bool now) {
    if (running && (now || uring_unsubmitted(ring) >= submit_batch) && !uring_submit(ring))
        give_up();
}

void ring_wait_for(unsigned job) {
    for (;;) {
        uring_reap(ring);
        if (job_at(job).done.load() != 0)
            return;
        wait_for_completion();
    }
}

bool ring_is_idle(unsigned job) {
    return job_at(job).steps == 0;
}

// A job once idle stays idle, so the look goes on from the first busy one.
bool ring_settle(unsigned first, unsigned end) {
    unsigned busy = first;
    for (;;) {
        uring_reap(ring);
        while (busy != end && ring_is_idle(busy))
            busy++;
        if (busy == end)
            return first != end;
        wait_for_completion();
    }
}

// Called once the jobs are settled, so that nothing is under way in the
// ring when it is given up.
bool ring_give_back_own() {
    if (!running)
        return false;
    give_up();
    return true;
}

} // namespace

const ReadAheadEngine ring_engine = {ring_set_up,  ring_add,    ring_hand_over,    ring_wait_for,
                                     ring_is_idle, ring_settle, ring_give_back_own};
