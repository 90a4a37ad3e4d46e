// A small io_uring of our own on the raw system calls: one ring per process,
// set up once, its memory mapped by the kernel, nothing allocated. It is
// written here rather than taken from liburing because the programs depend
// on nothing but the C library, and the few things they ask of a ring fit
// in one short file.
#pragma once

#include <linux/io_uring.h>

// Handles one completion; it may prepare entries, submit and reap again.
typedef void (*CompletionHandler)(const io_uring_cqe& completion);

// Sets the ring up for at most sq_entries submissions between two
// submits and cq_entries completions not yet reaped, with at most
// worker_limit kernel worker threads, and handle for each completion. False,
// with no ring, when the kernel has no io_uring or refuses it.
bool uring_start(unsigned sq_entries, unsigned cq_entries, unsigned worker_limit,
                 CompletionHandler handle);

// Room for this many more entries before the next uring_submit.
unsigned uring_room();

// A cleared submission entry; there must be room for it.
io_uring_sqe* uring_next_entry();

// Hands the prepared entries to the kernel and, when wait is set, waits
// until at least one completion is there. A kernel short of room for
// completions refuses submissions until they are reaped, so they are reaped
// before each try again. False when the kernel refused for good, or kept
// refusing or being interrupted, try after try.
bool uring_submit(bool wait);

// Closes the ring's descriptor, for good; nothing is submitted after. Its
// areas stay mapped, so that what the kernel still completes may be reaped.
void uring_stop();

// The prepared entries not yet handed to the kernel.
unsigned uring_unsubmitted();

// The running count of entries prepared: the number that the next entry
// takes.
unsigned uring_prepared();

// True when the entry of that number has been handed to the kernel.
bool uring_handed(unsigned number);

// Passes each completion there now to the handler, oldest first.
void uring_reap();
