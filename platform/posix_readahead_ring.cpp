// Read-ahead through io_uring.
//
// Each regular file of the listing becomes a job, and each job runs in two
// rounds, each submitted with the other jobs' in one system call:
//   1. openat, relative to the directory, never blocking on the file and
//      never following a link, since a link renamed over the file after the
//      listing may lead to a FIFO or a device; then an fstat of the
//      descriptor opened, for its type and size, so that a file swapped for
//      a FIFO or a device after the listing is told by what was opened and
//      never judged by its bytes;
//   2. for a regular file of a whole window, a read of the window, linked to
//      the close; otherwise the close alone.
// A file shorter than the window is thus never read, and nothing beyond the
// window is. Jobs live in a fixed ring, taken in listing order; at most
// job_limit are under way at once, each holding one descriptor, and the
// kernel runs blocking steps in at most worker_limit threads.
//
// A ring that fails in the middle of a run is given up: every later take
// answers "not fetched", and CreateFileA opens each file itself. A job that
// finds no descriptor free is not fetched either, and the jobs get fewer;
// CreateFileA then lets the jobs under way finish before it judges the file.
//
//   steps of a job             queue_job, on_completion
//   a ring that fails          give_up
//   the engine's calls         ring_begin, ring_take, ring_stop, ring_release
#include "posix_calls.h"
#include "posix_readahead_engine.h"
#include "posix_uring.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

// Job slots; a power of two, so that the running counts below wrap cleanly.
constexpr unsigned job_capacity = 256;
// Kernel threads for blocking opens and reads: enough to keep a disk's queue
// busy on a cold cache, few enough not to crowd a small machine.
constexpr unsigned worker_limit = 8;
// Steps prepared beyond this many are submitted without waiting for a take.
constexpr unsigned submit_batch = 32;

enum Step : unsigned { step_open, step_read, step_close };

struct Job {
    const char* name; // in the listing
    int fd;
    unsigned close_entry; // the close's place among the ring's entries
    int steps;            // completions still to come
    bool known;           // the outcome is there to take
    bool dropped;         // listed before a file that was asked for, and never asked for
    Fetched result;
};

static Job jobs[job_capacity];
// Running counts of jobs: queued, taken (or dropped) in order, and retired,
// whose slots are free again.
static unsigned queued;
static unsigned taken;
static unsigned retired;
static unsigned job_limit;

enum RingState { ring_none, ring_running };
static RingState ring_state;

// The listing being read ahead: its directory and the entries not yet queued.
static int listing_directory = -1;
static const char* listing_cursor;
static const char* listing_end;

static bool ring_start(unsigned jobs) {
    job_limit = jobs < job_capacity ? jobs : job_capacity;
    // Each job has at most two steps in the kernel at once.
    if (!uring_start(job_capacity, 4 * job_capacity, worker_limit))
        return false;
    ring_state = ring_running;
    return true;
}

// A job's close is queued only once its open is handled, so what an open
// reaped after the ring failed opened is closed at once.
static void reap_abandoned(const io_uring_cqe& completion) {
    Job& job = jobs[(unsigned)(completion.user_data >> 2)];
    Step step = (Step)(completion.user_data & 3);
    if (step == step_open && completion.res >= 0)
        posix_calls.close(completion.res);
    else if (step == step_close)
        job.fd = -1;
}

// A failed submission leaves the ring to the kernel; the process goes on
// without it, and every later take opens the file itself. What the kernel
// has finished is reaped first, and each descriptor that no close handed to
// the kernel will close is closed here, so that none is left open. An open
// still running in the kernel may yet leave one.
static void give_up() {
    ring_state = ring_none;
    uring_reap(reap_abandoned);
    for (; retired < queued; retired++) {
        Job& job = jobs[retired % job_capacity];
        if (job.fd >= 0 && !uring_handed(job.close_entry))
            posix_calls.close(job.fd);
        job.known = true;
    }
    taken = retired;
}

static io_uring_sqe* next_step(unsigned count) {
    if (uring_room() < count && !uring_submit(false))
        return nullptr;
    return uring_next_entry();
}

static void prepare(io_uring_sqe* entry, unsigned char opcode, int fd, unsigned job, Step step) {
    entry->opcode = opcode;
    entry->fd = fd;
    entry->user_data = (unsigned long long)job << 2 | step;
}

static void queue_close(Job& job, unsigned index) {
    job.close_entry = uring_prepared();
    io_uring_sqe* entry = next_step(1);
    if (entry == nullptr)
        return give_up();
    prepare(entry, IORING_OP_CLOSE, job.fd, index, step_close);
    job.steps++;
}

// The read and the close go in one submission, hard-linked, so that the
// close follows the read even when the read fails or comes up short.
static void queue_read(Job& job, unsigned index) {
    io_uring_sqe* entry = next_step(2);
    if (entry == nullptr)
        return give_up();
    prepare(entry, IORING_OP_READ, job.fd, index, step_read);
    entry->addr = (unsigned long long)job.result.window;
    entry->len = window_length;
    entry->off = window_offset;
    entry->flags = IOSQE_IO_HARDLINK;
    job.steps++;
    queue_close(job, index);
}

static void queue_job(const char* name) {
    unsigned index = queued % job_capacity;
    Job& job = jobs[index];
    job = {};
    job.name = name;
    job.fd = -1;
    io_uring_sqe* entry = next_step(1);
    if (entry == nullptr)
        return give_up();
    queued++;
    prepare(entry, IORING_OP_OPENAT, listing_directory, index, step_open);
    entry->addr = (unsigned long long)name;
    entry->open_flags = file_open_flags | O_NOFOLLOW;
    job.steps++;
}

static void finish(Job& job, Fetched::Outcome outcome) {
    job.result.outcome = outcome;
    job.known = true;
}

// With no descriptor free, the file is left to CreateFileA, which lets the
// jobs under way finish first, and fewer jobs run from now on.
static void on_open_failed(Job& job, int error) {
    if (error == EMFILE || error == ENFILE) {
        unsigned under_way = queued - retired;
        job_limit = under_way > 2 ? under_way / 2 : 1;
    }
    // A link found in the file's place (ELOOP) is left to CreateFileA too,
    // which treats it as a listed link.
    finish(job, Fetched::not_fetched);
}

// The type and size come from the descriptor opened, so that a file swapped
// for a FIFO or a device after the listing is told by what was opened. The
// ring's own statx would run in a kernel thread each time, which costs more
// than this one call.
static void on_opened(Job& job, unsigned index, int result) {
    if (result < 0)
        return on_open_failed(job, -result);
    job.fd = result;
    // No close is prepared for it yet.
    job.close_entry = uring_prepared();
    struct stat status;
    if (job.dropped || posix_calls.fstat(job.fd, &status) != 0) {
        finish(job, Fetched::not_fetched);
        return queue_close(job, index);
    }
    if (!S_ISREG(status.st_mode)) {
        finish(job, Fetched::not_regular);
        return queue_close(job, index);
    }
    job.result.size = (unsigned long long)status.st_size;
    if (job.result.size < (unsigned long long)(window_offset + window_length)) {
        finish(job, Fetched::fetched);
        return queue_close(job, index);
    }
    queue_read(job, index);
}

static void on_completion(const io_uring_cqe& completion) {
    if (ring_state != ring_running)
        return reap_abandoned(completion);
    unsigned index = (unsigned)(completion.user_data >> 2);
    Job& job = jobs[index];
    job.steps--;
    switch ((Step)(completion.user_data & 3)) {
    case step_open:
        return on_opened(job, index, posix_calls.fetch_result(fetch_open, completion.res));
    case step_read:
        job.result.window_read = posix_calls.fetch_result(fetch_read, completion.res);
        return finish(job, Fetched::fetched);
    case step_close:
        job.fd = -1;
        return;
    }
}

static void retire() {
    while (retired < taken && jobs[retired % job_capacity].steps == 0)
        retired++;
}

// Queues the listing's next regular files while there is room.
static void top_up() {
    while (queued - retired < job_limit && ring_state == ring_running) {
        const char* name = next_listed_file(listing_cursor, listing_end);
        if (name == nullptr)
            return;
        queue_job(name);
    }
}

static void ring_begin(int directory, const char* entries, const char* end) {
    if (ring_state != ring_running)
        return;
    listing_directory = directory;
    listing_cursor = entries;
    listing_end = end;
    top_up();
    if (uring_unsubmitted() > 0 && !uring_submit(false))
        give_up();
}

static void ring_take(int directory, const char* name, Fetched& fetched) {
    if (ring_state != ring_running || directory != listing_directory)
        return;
    for (; taken < queued && jobs[taken % job_capacity].name < name; taken++)
        jobs[taken % job_capacity].dropped = true;
    if (taken == queued || jobs[taken % job_capacity].name != name)
        return;
    Job& job = jobs[taken % job_capacity];
    uring_reap(on_completion);
    while (!job.known) {
        if (!uring_submit(true))
            return give_up();
        uring_reap(on_completion);
    }
    taken++;
    fetched = job.result;
    retire();
    top_up();
    if (uring_unsubmitted() >= submit_batch && ring_state == ring_running && !uring_submit(false))
        give_up();
}

// Reaps and waits until no job has a step left in the kernel, or the ring
// failed meanwhile.
static void settle() {
    for (;;) {
        uring_reap(on_completion);
        retire();
        unsigned busy = retired;
        while (busy != queued && jobs[busy % job_capacity].steps == 0)
            busy++;
        if (busy == queued)
            return;
        if (!uring_submit(true))
            return give_up();
    }
}

static void ring_stop() {
    if (ring_state != ring_running)
        return;
    for (; taken < queued; taken++)
        jobs[taken % job_capacity].dropped = true;
    listing_cursor = listing_end = nullptr;
    listing_directory = -1;
    settle();
}

static bool ring_release() {
    if (ring_state != ring_running || retired == queued)
        return false;
    settle();
    return true;
}

const ReadAheadEngine ring_engine = {ring_start, ring_begin, ring_take, ring_stop, ring_release};
