// The read-ahead's queue of jobs, as its engines see it.
//
// The queue (posix_readahead.cpp) owns the listing, the job slots and the
// order in which the walk takes the results. An engine owns only how a job
// runs, through the ring or on worker threads, and how to wait for one job
// or for several; it never queues, takes or drops a job itself.
//
// Every call below is made on the walk's thread. A job is counted by its
// place in the run, a running count that wraps; job_at gives its slot.
#pragma once

#include "posix_readahead.h"

#include <atomic>

// Job slots; a power of two, so that the running counts wrap cleanly.
constexpr unsigned job_capacity = 256;

// One listed file to fetch. The queue fills in directory and name and
// clears the rest before the engine sees the job; result may be read once
// done is set.
struct ReadAheadJob {
    int directory;
    const char* name; // in the listing
    // 1 once result holds the outcome; a thread waiting for it may sleep on
    // this word.
    std::atomic<unsigned> done;
    // Listed before a file that the walk asked for, and never asked for
    // itself: what it would fetch is no longer wanted.
    std::atomic<bool> dropped;
    Fetched result;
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
    // Gives back the descriptor that the engine itself holds, for an open
    // that found none free though no job holds one; the engine is given up
    // then. False when it holds none.
    bool (*give_back_own)();
};

extern const ReadAheadEngine ring_engine;
extern const ReadAheadEngine thread_engine;

// An engine's job found no descriptor free: fewer jobs are queued at once
// from now on.
void readahead_fewer_jobs();

// The engine failed and is given up: each job it still has, and each one
// added to it, is done as "not fetched". The next listing is read ahead by
// the engine that the choice would have made without it.
void readahead_engine_given_up();
