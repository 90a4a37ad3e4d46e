// The read-ahead's engine on io_uring.
//
// Each job runs in two rounds, each submitted with the other jobs' in one
// system call:
//   1. openat, relative to the directory, never blocking on the file and
//      never following a link, since a link renamed over the file after the
//      listing may lead to a FIFO or a device; then an fstat of the
//      descriptor opened, for its type and size, so that a file swapped for
//      a FIFO or a device after the listing is told by what was opened and
//      never judged by its bytes;
//   2. for a regular file of a whole window, a read of the window, linked to
//      the close; otherwise the close alone.
// A file shorter than the window is thus never read, and nothing beyond the
// window is. Each job under way holds one descriptor, so the queue is sized
// to the descriptors free, and the kernel runs blocking steps in at most
// kernel_workers threads.
//
// A ring that fails in the middle of a run is given up: every job not done
// is done as "not fetched", and so is every later one of the listing, so
// that CreateFileA opens each file itself; the next listing is the thread
// engine's, or the plain path's. A submission that the kernel refuses for
// now, or that a signal interrupts, is tried again, but only so often in a
// row (uring_submit). A job that finds no descriptor free is not fetched
// either, and the queue holds fewer jobs from then on; an open of
// CreateFileA that finds none free once the jobs gave theirs back takes the
// ring's own, and the ring is given up.
//
//   steps of a job             ring_add, on_completion
//   a ring that fails          give_up, ring_give_back_own
#include "posix_calls.h"
#include "posix_readahead_queue.h"
#include "posix_uring.h"

#include <errno.h>
#include <fcntl.h>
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

// What the ring keeps of a job beside the queue's slot.
struct RingJob {
    int fd;
    unsigned close_entry; // the close's place among the ring's entries
    int steps;            // completions still to come
};

RingJob ring_jobs[job_capacity];
bool running;

RingJob& ring_job(unsigned job) {
    return ring_jobs[job % job_capacity];
}

unsigned slot_of(const io_uring_cqe& completion) {
    return (unsigned)(completion.user_data >> 2);
}

void finish(ReadAheadJob& job, Fetched::Outcome outcome) {
    job.result.outcome = outcome;
    job.done.store(1);
}

// A job's close is queued only once its open is handled, so what an open
// reaped after the ring failed opened is closed at once.
void reap_abandoned(const io_uring_cqe& completion) {
    Step step = (Step)(completion.user_data & 3);
    if (step == step_open && completion.res >= 0)
        posix_calls.close(completion.res);
    else if (step == step_close)
        ring_jobs[slot_of(completion)].fd = -1;
}

// A failed submission leaves the ring to the kernel; the process goes on
// without it, and its descriptor is closed. What the kernel has finished is
// reaped first, and each descriptor that no close handed to the kernel will
// close is closed here, so that none is left open. An open still running in
// the kernel may yet leave one.
void give_up() {
    if (!running)
        return;
    running = false;
    uring_reap();
    for (unsigned slot = 0; slot < job_capacity; slot++) {
        RingJob& ring = ring_jobs[slot];
        if (ring.fd >= 0 && !uring_handed(ring.close_entry))
            posix_calls.close(ring.fd);
        ring.fd = -1;
        ring.steps = 0;
        if (job_at(slot).done.load() == 0)
            finish(job_at(slot), Fetched::not_fetched);
    }
    uring_stop();
    readahead_engine_given_up();
}

io_uring_sqe* next_step(unsigned count) {
    if (uring_room() < count && !uring_submit(false))
        return nullptr;
    return uring_next_entry();
}

void prepare(io_uring_sqe* entry, unsigned char opcode, int fd, unsigned job, Step step) {
    entry->opcode = opcode;
    entry->fd = fd;
    entry->user_data = (unsigned long long)(job % job_capacity) << 2 | step;
}

void queue_close(unsigned job) {
    RingJob& ring = ring_job(job);
    ring.close_entry = uring_prepared();
    io_uring_sqe* entry = next_step(1);
    if (entry == nullptr)
        return give_up();
    prepare(entry, IORING_OP_CLOSE, ring.fd, job, step_close);
    ring.steps++;
}

// The read and the close go in one submission, hard-linked, so that the
// close follows the read even when the read fails or comes up short.
void queue_read(unsigned job) {
    RingJob& ring = ring_job(job);
    io_uring_sqe* entry = next_step(2);
    if (entry == nullptr)
        return give_up();
    prepare(entry, IORING_OP_READ, ring.fd, job, step_read);
    entry->addr = (unsigned long long)job_at(job).result.window;
    entry->len = window_length;
    entry->off = window_offset;
    entry->flags = IOSQE_IO_HARDLINK;
    ring.steps++;
    queue_close(job);
}

// With no descriptor free, the file is left to CreateFileA, which lets the
// jobs under way finish first, and fewer jobs run from now on.
void on_open_failed(ReadAheadJob& job, int error) {
    if (error == EMFILE || error == ENFILE)
        readahead_fewer_jobs();
    // A link found in the file's place (ELOOP) is left to CreateFileA too,
    // which treats it as a listed link.
    finish(job, Fetched::not_fetched);
}

// The type and size come from the descriptor opened, so that a file swapped
// for a FIFO or a device after the listing is told by what was opened. The
// ring's own statx would run in a kernel thread each time, which costs more
// than this one call.
void on_opened(unsigned slot, int result) {
    ReadAheadJob& job = job_at(slot);
    RingJob& ring = ring_job(slot);
    if (result < 0)
        return on_open_failed(job, -result);
    ring.fd = result;
    // No close is prepared for it yet.
    ring.close_entry = uring_prepared();
    struct stat status;
    if (job.dropped.load() || posix_calls.fstat(ring.fd, &status) != 0) {
        finish(job, Fetched::not_fetched);
        return queue_close(slot);
    }
    if (!S_ISREG(status.st_mode)) {
        finish(job, Fetched::not_regular);
        return queue_close(slot);
    }
    job.result.size = (unsigned long long)status.st_size;
    if (job.result.size < (unsigned long long)(window_offset + window_length)) {
        finish(job, Fetched::fetched);
        return queue_close(slot);
    }
    queue_read(slot);
}

void on_completion(const io_uring_cqe& completion) {
    if (!running)
        return reap_abandoned(completion);
    unsigned slot = slot_of(completion);
    ring_jobs[slot].steps--;
    switch ((Step)(completion.user_data & 3)) {
    case step_open:
        return on_opened(slot, posix_test_hooks.fetch_result(fetch_open, completion.res));
    case step_read:
        job_at(slot).result.window_read = posix_test_hooks.fetch_result(fetch_read, completion.res);
        return finish(job_at(slot), Fetched::fetched);
    case step_close:
        ring_jobs[slot].fd = -1;
        return;
    }
}

// Reaps what is there, then waits for at least one completion more.
void wait_for_completion() {
    uring_reap();
    if (running && !uring_submit(true))
        give_up();
    uring_reap();
}

unsigned ring_set_up(unsigned descriptors) {
    if (!uring_start(submission_entries, completion_entries, kernel_workers, on_completion))
        return 0;
    running = true;
    for (RingJob& ring : ring_jobs)
        ring.fd = -1;
    return descriptors < job_capacity ? descriptors : job_capacity;
}

void ring_add(unsigned job) {
    RingJob& ring = ring_job(job);
    ring = {-1, 0, 0};
    if (!running)
        return finish(job_at(job), Fetched::not_fetched);
    io_uring_sqe* entry = next_step(1);
    if (entry == nullptr)
        return give_up();
    prepare(entry, IORING_OP_OPENAT, job_at(job).directory, job, step_open);
    entry->addr = (unsigned long long)job_at(job).name;
    entry->open_flags = file_open_flags | O_NOFOLLOW;
    ring.steps++;
}

void ring_hand_over(unsigned, bool now) {
    unsigned waiting = uring_unsubmitted();
    if (running && waiting > 0 && (now || waiting >= submit_batch) && !uring_submit(false))
        give_up();
}

void ring_wait_for(unsigned job) {
    uring_reap();
    while (job_at(job).done.load() == 0)
        wait_for_completion();
}

bool ring_is_idle(unsigned job) {
    return ring_job(job).steps == 0;
}

// A job once idle stays idle, so the look goes on from the first busy one.
bool ring_settle(unsigned first, unsigned end) {
    unsigned busy = first;
    for (;;) {
        uring_reap();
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
