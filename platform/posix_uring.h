// A small io_uring of our own on the raw system calls: a ring is a value
// that its one user owns, set up once, its memory mapped by the kernel,
// nothing allocated. It is
// written here rather than taken from liburing because the programs depend
// on nothing but the C library, and the few things they ask of a ring fit
// in one short file.
#pragma once

#include <linux/io_uring.h>

// Handles one completion; it may prepare entries, submit and reap again.
typedef void (*CompletionHandler)(const io_uring_cqe& completion);

// A ring's side of the areas it shares with the kernel, and its own counts.
// Only the thread that owns it calls the functions below on it.
struct Ring {
    int fd = -1;
    unsigned* sq_head;
    unsigned* sq_tail;
    unsigned sq_mask;
    unsigned sq_entries;
    unsigned* sq_array;
    io_uring_sqe* sqes;
    unsigned* cq_head;
    unsigned* cq_tail;
    unsigned cq_mask;
    io_uring_cqe* cqes;
    unsigned tail;      // our tail of the submission queue, ahead of sq_tail
    unsigned submitted; // the tail the kernel was last given
    CompletionHandler handle;
};

// Sets the ring up for at most sq_entries submissions between two
// submits and cq_entries completions not yet reaped, with at most
// worker_limit kernel worker threads, and handle for each completion. False,
// with no ring, when the kernel has no io_uring or refuses it.
bool uring_start(Ring& ring, unsigned sq_entries, unsigned cq_entries, unsigned worker_limit,
                 CompletionHandler handle);

// A cleared submission entry, with room for count - 1 more after it before
// the next uring_submit; where there is not, what was prepared is submitted
// first. Null when that submission fails.
io_uring_sqe* uring_next_entry(Ring& ring, unsigned count);

// Hands the prepared entries to the kernel. A kernel short of room for
// completions refuses submissions until they are reaped, so they are reaped
// before each try again. False when the kernel refused for good, or kept
// refusing or being interrupted, try after try; or when its ring disagrees
// with the ring's own count, as uring_wait says.
bool uring_submit(Ring& ring);

// Hands the prepared entries to the kernel, as uring_submit does, and waits
// until at least one completion is there to reap. It waits only where one
// must come: for an entry of the ring's own that the kernel took and that
// has no completion reaped yet. Before it waits, the kernel's ring must show
// the ring's own count: every entry handed over taken, and no more
// completions posted than entries taken; the same look comes before each
// submission. False, without a wait, when the submission fails; or when
// nothing of the ring's own is under way, or the two counts disagree, a
// fault of the layer that it reports first (posix_test_hooks.layer_fault). A caller waits only for
// what it has looked for since its last reap, since a completion reaped between the look and the
// wait may have been the last one to come.
bool uring_wait(Ring& ring);

// Closes the ring's descriptor, for good; nothing is submitted after. Each
// entry prepared and never handed to the kernel is passed to dropped first,
// so that what it asked is done otherwise. The ring's areas stay mapped, so
// that what the kernel still completes may be reaped.
void uring_stop(Ring& ring, void (*dropped)(const io_uring_sqe& entry));

// The prepared entries not yet handed to the kernel.
unsigned uring_unsubmitted(const Ring& ring);

// Passes each completion there now to the handler, oldest first.
void uring_reap(Ring& ring);
