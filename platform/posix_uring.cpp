// The ring: the kernel maps two areas, one with both queues' indices and the
// completions, and the submission entries. Indices
// that the other side reads are published with release stores, and the
// other side's indices are read with acquire loads, as the kernel's own
// documentation of io_uring asks.
#include "posix_uring.h"
#include "posix_calls.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Refusals and interruptions in a row, with nothing handed over meanwhile,
// after which a submission is given up. A kernel that refuses answers at
// once, so this many tries cost about a millisecond; a wait that signals cut
// short this many times in a row is given up as well.
constexpr unsigned submit_tries = 1000;

static char* map_area(int fd, size_t size, off_t offset) {
    void* area = posix_calls.mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                                  fd, offset);
    return area == MAP_FAILED ? nullptr : (char*)area;
}

// Both queues' indices and the completions in one area: every kernel since
// 5.4 maps them so, and the layer needs 5.15 (the bound on the kernel's
// workers, uring_start), so a kernel that would need a second mapping is
// refused with the register that follows.
static bool map_ring(Ring& ring, int fd, const io_uring_params& params) {
    size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    if (!(params.features & IORING_FEAT_SINGLE_MMAP))
        return false;
    char* queues = map_area(fd, sq_size > cq_size ? sq_size : cq_size, IORING_OFF_SQ_RING);
    char* sqes = map_area(fd, params.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES);
    if (queues == nullptr || sqes == nullptr)
        return false;
    ring.sq_head = (unsigned*)(queues + params.sq_off.head);
    ring.sq_tail = (unsigned*)(queues + params.sq_off.tail);
    ring.sq_mask = *(unsigned*)(queues + params.sq_off.ring_mask);
    ring.sq_entries = params.sq_entries;
    ring.sq_array = (unsigned*)(queues + params.sq_off.array);
    ring.sqes = (io_uring_sqe*)sqes;
    ring.cq_head = (unsigned*)(queues + params.cq_off.head);
    ring.cq_tail = (unsigned*)(queues + params.cq_off.tail);
    ring.cq_mask = *(unsigned*)(queues + params.cq_off.ring_mask);
    ring.cqes = (io_uring_cqe*)(queues + params.cq_off.cqes);
    ring.tail = ring.submitted = *ring.sq_tail;
    return true;
}

bool uring_start(Ring& ring, unsigned sq_entries, unsigned cq_entries, unsigned worker_limit,
                 CompletionHandler handle) {
    io_uring_params params = {};
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = cq_entries;
    int fd = posix_calls.io_uring_setup(sq_entries, &params);
    if (fd < 0)
        return false;
    // Bounded workers run the blocking opens and reads of a cold cache;
    // unbounded ones would wait on pipes or sockets, which are never queued.
    unsigned workers[2] = {worker_limit, 1};
    if (!map_ring(ring, fd, params) ||
        posix_calls.io_uring_register(fd, IORING_REGISTER_IOWQ_MAX_WORKERS, workers, 2) < 0) {
        // The process goes on without a ring; what was mapped stays, unused.
        posix_calls.close(fd);
        return false;
    }
    ring.fd = fd;
    ring.handle = handle;
    return true;
}

io_uring_sqe* uring_next_entry(Ring& ring, unsigned count) {
    unsigned room = ring.sq_entries - (ring.tail - __atomic_load_n(ring.sq_head, __ATOMIC_ACQUIRE));
    if (room < count && !uring_submit(ring))
        return nullptr;
    unsigned index = ring.tail & ring.sq_mask;
    io_uring_sqe* entry = &ring.sqes[index];
    *entry = {};
    ring.sq_array[index] = index;
    ring.tail++;
    return entry;
}

unsigned uring_unsubmitted(const Ring& ring) {
    return ring.tail - ring.submitted;
}

// Entries of the ring's own that the kernel took and whose completions are
// not reaped yet. The completion queue's head is the ring's alone to move.
static unsigned under_way(const Ring& ring) {
    return ring.submitted - *ring.cq_head;
}

// Whether the kernel's ring shows the ring's own count: the kernel took
// every entry handed over (the head of the submission queue is the kernel's
// count of them), and posted no completion beyond them, since each entry
// has one. The kernel moves either index only forwards, so a wait after
// this look finds what it saw, or more completions.
static bool kernel_agrees(const Ring& ring) {
    unsigned taken = __atomic_load_n(ring.sq_head, __ATOMIC_ACQUIRE);
    unsigned posted = __atomic_load_n(ring.cq_tail, __ATOMIC_ACQUIRE);
    return taken == ring.submitted && (int)(taken - posted) >= 0;
}

// Before each call that hands entries over or waits: where the kernel's
// ring and the ring's own count disagree, the counts went wrong somewhere,
// and a wait could be for an entry the kernel never took; nor is a wait
// entered that nothing would end.
static bool may_enter(const Ring& ring, unsigned count, bool wait) {
    if (!kernel_agrees(ring)) {
        posix_test_hooks.layer_fault("the ring's count of entries taken is not the kernel's");
        return false;
    }
    if (wait && count == 0 && under_way(ring) == 0) {
        posix_test_hooks.layer_fault("the ring would wait with nothing of its own under way");
        return false;
    }
    return true;
}

// A handler run by a reap here may prepare entries, and submit them itself,
// so the count to hand over is taken afresh each time round; or stop the
// ring, which ends the loop, so that the tries of a submission made inside
// another's reap are not repeated by the outer one. A kernel that refuses
// for now (EAGAIN, EBUSY) or is interrupted (EINTR) is tried again, but only
// so often in a row: one that keeps refusing would otherwise hold the walk
// in this loop for good.
static bool submit(Ring& ring, bool wait) {
    for (unsigned fruitless = 0; fruitless < submit_tries && ring.fd >= 0;) {
        __atomic_store_n(ring.sq_tail, ring.tail, __ATOMIC_RELEASE);
        unsigned count = ring.tail - ring.submitted;
        if (count == 0 && !wait)
            return true;
        if (!may_enter(ring, count, wait))
            return false;
        int done = posix_calls.io_uring_enter(ring.fd, count, wait ? 1 : 0,
                                              wait ? IORING_ENTER_GETEVENTS : 0);
        if (done >= 0) {
            ring.submitted += (unsigned)done;
            if ((unsigned)done == count)
                return true;
            fruitless = done > 0 ? 0 : fruitless + 1;
            wait = false;
        } else if (errno == EAGAIN || errno == EBUSY) {
            // What is reaped may be what the caller waits for, and it looks
            // again, so no wait follows.
            uring_reap(ring);
            wait = false;
            fruitless++;
        } else if (errno == EINTR) {
            fruitless++;
        } else {
            return false;
        }
    }
    return false;
}

bool uring_submit(Ring& ring) {
    return submit(ring, false);
}

bool uring_wait(Ring& ring) {
    return submit(ring, true);
}

void uring_stop(Ring& ring, void (*dropped)(const io_uring_sqe& entry)) {
    for (unsigned number = ring.submitted; number != ring.tail; number++)
        dropped(ring.sqes[number & ring.sq_mask]);
    if (ring.fd >= 0)
        posix_calls.close(ring.fd);
    ring.fd = -1;
}

// Each completion's slot is handed back before it is handled, so that a
// handler may reap again, as one that gives the ring up does.
void uring_reap(Ring& ring) {
    for (;;) {
        unsigned head = *ring.cq_head;
        unsigned posted = __atomic_load_n(ring.cq_tail, __ATOMIC_ACQUIRE);
        if (head == posix_test_hooks.completions_posted(posted, head))
            return;
        io_uring_cqe completion = ring.cqes[head & ring.cq_mask];
        __atomic_store_n(ring.cq_head, head + 1, __ATOMIC_RELEASE);
        ring.handle(completion);
    }
}
