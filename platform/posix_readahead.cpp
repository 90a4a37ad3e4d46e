// The read-ahead's engine, chosen once, at the first listing: the ring where
// the kernel offers io_uring; worker threads where it is missing or refused
// (a container's seccomp profile, or kernel.io_uring_disabled); neither
// where the descriptors free leave no room for the jobs, or the system
// refuses threads as well. Without an engine every take answers "not
// fetched", and CreateFileA opens each file itself.
#include "posix_readahead.h"
#include "posix_readahead_engine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>

// Descriptors left for the walk, the program, the standard streams and the
// ring itself.
constexpr unsigned reserved_descriptors = 64;
// Fewer jobs at once than this would not pay for an engine.
constexpr unsigned fewest_jobs = 32;
// More jobs at once than this gain nothing.
constexpr unsigned most_jobs = 256;

static bool chosen;
static const ReadAheadEngine* engine;

// The descriptors free below limit, counted up to enough: a parent may have
// left any number of its own open, and each open one is a job fewer.
static unsigned free_descriptors(rlim_t limit, unsigned enough) {
    unsigned found = 0;
    for (rlim_t fd = 0; fd < limit && found < enough; fd++)
        if (fcntl((int)fd, F_GETFD) < 0 && errno == EBADF)
            found++;
    return found;
}

static const ReadAheadEngine* choose_engine() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return nullptr;
    unsigned room = free_descriptors(files.rlim_cur, reserved_descriptors + most_jobs);
    if (room < reserved_descriptors + fewest_jobs)
        return nullptr;
    unsigned jobs = room - reserved_descriptors;
    if (ring_engine.start(jobs))
        return &ring_engine;
    if (thread_engine.start(jobs))
        return &thread_engine;
    return nullptr;
}

const char* next_listed_file(const char*& cursor, const char* end) {
    while (cursor < end) {
        const dirent64* entry = (const dirent64*)cursor;
        cursor += entry->d_reclen;
        if (entry->d_type == DT_REG && entry->d_name[0] != '.')
            return entry->d_name;
    }
    return nullptr;
}

void readahead_start(int directory, const char* entries, const char* end) {
    if (!chosen) {
        engine = choose_engine();
        chosen = true;
    }
    if (engine == nullptr)
        return;
    // A listing read ahead before this one is dropped first.
    engine->stop();
    engine->begin(directory, entries, end);
}

void readahead_take(int directory, const char* name, Fetched& fetched) {
    fetched.outcome = Fetched::not_fetched;
    if (engine != nullptr)
        engine->take(directory, name, fetched);
}

void readahead_stop() {
    if (engine != nullptr)
        engine->stop();
}

bool readahead_release() {
    return engine != nullptr && engine->release();
}
