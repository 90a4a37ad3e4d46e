// The engines behind the read-ahead, one of which the layer chooses at the
// first listing: io_uring where the kernel offers it, worker threads where
// it is missing or refused.
#pragma once

#include "posix_readahead.h"

struct ReadAheadEngine {
    // Sets the engine up; at most jobs files may hold a descriptor at once.
    // False when the system refuses it.
    bool (*start)(unsigned jobs);
    // The interface's calls, once started: begin comes after a stop, and
    // take leaves fetched alone when it has nothing for the name.
    void (*begin)(int directory, const char* entries, const char* end);
    void (*take)(int directory, const char* name, Fetched& fetched);
    void (*stop)();
    bool (*release)();
};

extern const ReadAheadEngine ring_engine;
extern const ReadAheadEngine thread_engine;

// The next entry of a listing that is read ahead, moving cursor past it: a
// regular file whose name does not begin with a dot, since the walk passes
// such names over. Null at the listing's end.
const char* next_listed_file(const char*& cursor, const char* end);
