// The read-ahead's engines: the interface by which the queue runs them, and
// the job that each runs.
//
// The queue (posix_readahead.cpp) owns the listing, the job slots, the
// order in which the walk takes the results, and the choice of engine. An
// engine owns only how a job runs, through the ring or on worker threads,
// and how to wait for one job or for several; it never queues, takes or
// drops a job itself.
//
// Each engine runs a job in the same steps: an open relative to the
// directory (regular_file_open_flags); an fstat of the descriptor opened,
// for the type and size, so that a file swapped for a FIFO or a device after
// the listing is told by what was opened and never judged by its bytes; a
// read of the window, only from a regular file that holds a whole one; the
// close. A job whose open fails is not fetched, and CreateFileA opens the
// file itself; one that found no descriptor free follows the descriptor
// policy (posix_readahead.cpp).
//
// Every call below is made on the walk's thread. A job is counted by its
// place in the run, a running count that wraps; job_at gives its slot.
#pragma once

#include "posix_readahead.h"

#include <atomic>

// Job slots; a power of two, so that the running counts wrap cleanly.
constexpr unsigned job_capacity = 256;

// One listed file to fetch. The queue fills in place, directory and name and
// clears done, dropped and result before the engine sees the job; result
// may be read once done is set.
struct ReadAheadJob {
    Place place;
    int directory;
    const char* name; // in the listing
    // 1 once result holds the outcome; a thread waiting for it may sleep on
    // this word.
    std::atomic<unsigned> done;
    // Listed before a file that the walk asked for, and never asked for
    // itself: what it would fetch is no longer wanted.
    std::atomic<bool> dropped;
    Fetched result;
    // The engine's own, which the queue never reads; each is the walk's
    // alone.
    unsigned char steps; // the ring: the job's completions still to come
    bool walks_own;      // the threads: claimed by the walk, run at its take
};

ReadAheadJob& job_at(unsigned job);

struct ReadAheadEngine {
    // Sets the engine up for jobs that may hold this many descriptors at
    // once: the number of jobs it wants queued at once, at most
    // job_capacity, or 0 when the system refuses it.
    unsigned (*set_up)(unsigned descriptors);
    // Job was queued; the engine may start it now or at the next hand_over.
    void (*add)(unsigned job);
    // The jobs before end are queued. With now set, every one of them must
    // be on its way; otherwise the engine may wait for more to gather.
    void (*hand_over)(unsigned end, bool now);
    // Returns once the job is done.
    void (*wait_for)(unsigned job);
    // True when the engine is done with the job's slot, which may then take
    // another job.
    bool (*is_idle)(unsigned job);
    // Returns once every job in [first, end) that was started is idle;
    // those not started yet are kept from starting until the walk takes
    // them. True when any of them may have held a descriptor since the last
    // look.
    bool (*settle)(unsigned first, unsigned end);
    // Gives back the descriptor that the engine itself holds, and gives the
    // engine up; false when it holds none (the descriptor policy).
    bool (*give_back_own)();
};

extern const ReadAheadEngine ring_engine;
extern const ReadAheadEngine thread_engine;

// A job of the ring found no descriptor free (the descriptor policy).
void readahead_fewer_jobs();

// The engine failed and is given up: each job it still has, and each one
// added to it, is done as "not fetched" (the engine's choice,
// posix_readahead.cpp).
void readahead_engine_given_up();
