// The read-ahead's queue: the listing being read ahead, the job slots, and
// the walk's takes in listing order, whichever engine runs the jobs.
//
// The engine's choice. It is made once, at the first listing: the ring
// where the kernel offers io_uring; worker threads where it is missing or
// refused (a container's seccomp profile, or kernel.io_uring_disabled);
// neither where the descriptors free leave no room for the jobs, or the
// system refuses threads as well. Without an engine every take answers "not
// fetched", and CreateFileA opens each file itself. An engine given up in
// the middle of the run (a ring whose submissions keep failing, or whose own
// descriptor an open needed) has each job it still has, and each one added
// to it, done as "not fetched", and is replaced at the next listing by the
// one that the choice would have made without it, on the descriptors free
// then.
//
// The descriptor policy. The jobs may hold at once the descriptors free at
// the choice, less those reserved for the rest of the process; each job
// holds one at most, and only while it is under way. When descriptors run
// out all the same, since others took theirs meanwhile:
//   - a job whose open finds none free is not fetched, and from then on half
//     as many jobs hold one at once: the ring holds half as many jobs
//     (readahead_fewer_jobs), since each job queued is under way in the
//     kernel; half as many worker threads run (fewer_workers), since a job
//     waiting for a worker holds none;
//   - an open of the walk's, a file's or a folder's, that finds none free
//     waits until the jobs under way have given theirs back, and tries
//     again; when they held none, the engine gives back its own, the ring's,
//     and is given up (open_freeing_descriptors, posix_readahead.h).
// So no file fails for want of a descriptor that the read-ahead holds.
//
// Running counts of jobs, each compared by difference:
//   queued    filled in from the listing and given to the engine
//   taken     taken by the walk in listing order, or dropped
//   retired   taken, and their slots free again
//
//   the engine's choice      choose_engine, readahead_engine_given_up
//   the jobs                 top_up, retire, readahead_fewer_jobs
//   the interface            readahead_begin, readahead_take,
//                            readahead_end, readahead_give_back_descriptors,
//                            readahead_give_back_own_descriptor
#include "../core/passed_over.h"
#include "../core/walk_depth.h"
#include "posix_calls.h"
#include "posix_readahead_engine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace {

// Descriptors reserved for the rest of the process: one for each search
// the walk may hold open, and room for the standard streams, the file being
// checked and the ring itself.
constexpr unsigned reserved_descriptors = walk_depth + 10;
// Fewer jobs at once than this would not pay for an engine.
constexpr unsigned fewest_jobs = 32;

// Slots for jobs until the run ends; each listing queues its own jobs,
// which the listing before it has all given back.
ReadAheadJob jobs[job_capacity];
// The running counts, at the head of the file.
unsigned queued, taken, retired;
// Jobs queued at once at most: the engine's wish, cut when its jobs find
// no descriptor free.
unsigned job_limit;
// The engine failed, and is replaced at the next listing.
bool given_up;

// In the order they are tried.
const ReadAheadEngine* const engines[] = {&ring_engine, &thread_engine};
constexpr unsigned engine_count = sizeof engines / sizeof engines[0];
// The engines before this one are not tried again: they were refused, or
// given up.
unsigned next_engine;
bool chosen;
const ReadAheadEngine* engine;

// The listing being read ahead: its directory, the entries not yet queued,
// and the place of the one at cursor.
struct Listing {
    int directory = -1;
    const char* cursor;
    const char* end;
    Place place;
};
Listing listing;
// The place of the next listing's first entry.
Place next_place = unplaced + 1;

// The descriptors free below limit, counted up to enough: a parent may have
// left any number of its own open, and each open one is a job fewer.
unsigned free_descriptors(rlim_t limit, unsigned enough) {
    unsigned found = 0;
    for (rlim_t fd = 0; fd < limit && found < enough; fd++)
        if (posix_calls.fcntl((int)fd, F_GETFD) < 0 && errno == EBADF)
            found++;
    return found;
}

const ReadAheadEngine* choose_engine() {
    struct rlimit files;
    if (posix_calls.getrlimit(RLIMIT_NOFILE, &files) != 0)
        return nullptr;
    unsigned room = free_descriptors(files.rlim_cur, reserved_descriptors + job_capacity);
    if (room < reserved_descriptors + fewest_jobs)
        return nullptr;
    for (; next_engine < engine_count; next_engine++) {
        const ReadAheadEngine* candidate = engines[next_engine];
        job_limit = candidate->set_up(room - reserved_descriptors);
        if (job_limit > 0)
            return candidate;
    }
    return nullptr;
}

// The next entry of the listing to read ahead, moving past it: a regular
// file that the walk does not pass over, and its place. Null at the
// listing's end.
const char* next_listed_file(Place& place) {
    while (listing.cursor < listing.end) {
        const dirent64* entry = (const dirent64*)listing.cursor;
        listing.cursor += entry->d_reclen;
        place = listing.place++;
        if (entry->d_type == DT_REG && !is_passed_over(entry->d_name))
            return entry->d_name;
    }
    return nullptr;
}

// Queues the listing's next files while there is room, and hands them to
// the engine: at once when the listing is done, since no more will gather.
void top_up(bool now) {
    while (queued - retired < job_limit) {
        Place place;
        const char* name = next_listed_file(place);
        if (name == nullptr) {
            now = true;
            break;
        }
        ReadAheadJob& job = job_at(queued);
        job.place = place;
        job.directory = listing.directory;
        job.name = name;
        job.done.store(0);
        job.dropped.store(false);
        job.result.outcome = Fetched::not_fetched;
        job.result.window_read = 0;
        engine->add(queued);
        queued++;
    }
    engine->hand_over(queued, now);
}

void retire() {
    while (retired != taken && engine->is_idle(retired))
        retired++;
}

// Drops what is queued and waits until the engine is done with it all.
void drop_all() {
    for (; taken != queued; taken++)
        job_at(taken).dropped.store(true);
    engine->settle(retired, queued);
    retired = taken;
}

} // namespace

ReadAheadJob& job_at(unsigned job) {
    return jobs[job % job_capacity];
}

void readahead_fewer_jobs() {
    unsigned under_way = queued - retired;
    job_limit = under_way > 2 ? under_way / 2 : 1;
}

// An engine given up is replaced once all it had is settled, so that the
// next one starts with no job under way and its running counts at 0.
void readahead_engine_given_up() {
    given_up = true;
}

Place readahead_begin(int directory, const char* entries, const char* end) {
    if (!chosen) {
        engine = choose_engine();
        chosen = true;
    }
    if (engine == nullptr)
        return unplaced;
    readahead_end();
    if (given_up) {
        given_up = false;
        queued = taken = retired = 0;
        next_engine++;
        engine = choose_engine();
        if (engine == nullptr)
            return unplaced;
    }
    listing = {directory, entries, end, next_place};
    for (const char* entry = entries; entry < end; entry += ((const dirent64*)entry)->d_reclen)
        next_place++;
    Place first = listing.place;
    top_up(true);
    return first;
}

// A place before every job queued, or of a listing already ended, is no
// job's: nothing is dropped for it.
void readahead_take(Place place, Fetched& fetched) {
    fetched.outcome = Fetched::not_fetched;
    if (engine == nullptr || place == unplaced)
        return;
    for (; taken != queued && job_at(taken).place < place; taken++)
        job_at(taken).dropped.store(true);
    if (taken == queued || job_at(taken).place != place)
        return;
    engine->wait_for(taken);
    fetched = job_at(taken).result;
    taken++;
    retire();
    top_up(false);
}

void readahead_end() {
    if (engine == nullptr)
        return;
    drop_all();
    listing = {};
}

bool readahead_give_back_descriptors() {
    return engine != nullptr && retired != queued && engine->settle(retired, queued);
}

bool readahead_give_back_own_descriptor() {
    return engine != nullptr && engine->give_back_own();
}
