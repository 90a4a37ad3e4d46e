// The read-ahead under faults that a real system gives only now and then: no
// descriptor free, a window read that comes back short, a ring that fails
// halfway, a worker thread that cannot start, a name swapped for a link after
// the listing. Each case runs in a child process of its own, since the
// engine is chosen once per process and a ring given up stays given up; the
// cases that concern both engines run on each.
#include "core/console.h"
#include "core/kernel32.h"
#include "platform/posix_calls.h"
#include "platform/posix_report.h"
#include "platform/posix_uring.h"
#include "scanner/walk_directory.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <linux/openat2.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int window_offset = 75;
constexpr int window_length = 75;

// What the layer gave for one file: whether it opened, and the bytes that a
// read of the window delivered, or "read failed".
typedef std::map<std::string, std::string> Scan;

const PosixCalls production_calls = posix_calls;
const PosixTestHooks production_hooks = posix_test_hooks;

// The system call that the child's main thread, where the walk runs, is in,
// as the kernel shows it: its number, its arguments, its stack and its
// place, or "running"; empty where it cannot be read.
std::string walk_system_call(pid_t child) {
    char line[256] = "";
    FILE* file = fopen(("/proc/" + std::to_string(child) + "/syscall").c_str(), "r");
    if (file == nullptr)
        return "";
    if (fgets(line, sizeof line, file) == nullptr)
        line[0] = '\0';
    fclose(file);
    return line;
}

bool sleeps_on_a_word(const char* call) {
    long number;
    unsigned long word, operation;
    return sscanf(call, "%ld %lx %lx", &number, &word, &operation) == 3 && number == SYS_futex &&
           (operation & FUTEX_CMD_MASK) == FUTEX_WAIT;
}

// Waits for the child to end, into status. A walk that sleeps on one futex
// word for seconds, at one place, sleeps on a word that nobody will wake:
// the child is ended then, and the case fails by name rather than by the
// child's alarm. False when it was ended so.
bool watch_the_walk(pid_t child, int& status) {
    constexpr int look_ms = 50;
    constexpr int longest_sleep_ms = 5000;
    std::string last;
    for (int asleep_ms = 0;; usleep(look_ms * 1000)) {
        pid_t ended = waitpid(child, &status, WNOHANG);
        EXPECT_GE(ended, 0);
        if (ended != 0)
            return true;
        std::string call = walk_system_call(child);
        asleep_ms = sleeps_on_a_word(call.c_str()) && call == last ? asleep_ms + look_ms : 0;
        last = call;
        if (asleep_ms >= longest_sleep_ms) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the walk slept 5 s on one futex word, and nobody woke it: a "
                             "finished job woke nobody, or another word, or not the job the "
                             "walk waits for";
            return false;
        }
    }
}

// The child's failures go to the parent through a pipe, each as its file,
// its line and its message, each ended by '\0': the child prints them where
// the case sent its standard output, which may be a report that the case
// reads back and removes, so the parent reports each of them again. No more
// than a pipe holds unread is sent, so that the child never waits on it.
constexpr size_t most_relayed = 32 * 1024;

void send_failures(int pipe_end, const testing::TestResult& result, int first) {
    std::string said;
    for (int n = first; n < result.total_part_count(); n++) {
        const testing::TestPartResult& part = result.GetTestPartResult(n);
        if (part.failed())
            said += std::string(part.file_name() ? part.file_name() : "?") + '\0' +
                    std::to_string(part.line_number()) + '\0' + part.message() + '\0';
    }
    if (write(pipe_end, said.data(), std::min(said.size(), most_relayed)) < 0)
        _exit(2);
}

// Reports again each failure that the child sent; false where it sent none.
bool report_failures(int pipe_end) {
    std::vector<std::string> fields(1);
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_end, buffer, sizeof buffer)) > 0;)
        for (ssize_t n = 0; n < got; n++) {
            if (buffer[n] == '\0')
                fields.emplace_back();
            else
                fields.back().push_back(buffer[n]);
        }
    for (size_t n = 0; n + 2 < fields.size(); n += 3)
        ADD_FAILURE_AT(fields[n].c_str(), atoi(fields[n + 1].c_str()))
            << "in the child: " << fields[n + 2];
    return fields.size() > 1;
}

// Runs body in a child process; the test fails when the child reports a
// failure or does not end well.
void in_own_process(const std::function<void()>& body) {
    int failures[2];
    ASSERT_EQ(pipe2(failures, O_CLOEXEC), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(failures[0]);
        // A read-ahead that waits for a completion that never comes would
        // hold the whole test binary.
        alarm(30);
        // Only the failures of this child count: those of the cases before
        // it are inherited.
        const testing::TestResult& result =
            *testing::UnitTest::GetInstance()->current_test_info()->result();
        int first = result.total_part_count();
        body();
        bool failed = false;
        for (int n = first; n < result.total_part_count(); n++)
            failed |= result.GetTestPartResult(n).failed();
        send_failures(failures[1], result, first);
        fflush(nullptr);
        _exit(failed ? 1 : 0);
    }
    close(failures[1]);
    int status;
    bool ended = watch_the_walk(child, status);
    // The child has ended: what it sent is all in the pipe.
    fcntl(failures[0], F_SETFL, O_NONBLOCK);
    bool reported = report_failures(failures[0]);
    close(failures[0]);
    if (!ended)
        return;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended with status " << status
        << (reported ? "; its failures are reported above" : "");
}

int open_descriptors() {
    DIR* fds = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(fds) != nullptr)
        count++;
    closedir(fds);
    // ".", ".." and the listing's own descriptor.
    return count - 3;
}

// Takes every descriptor the limit allows, then gives count of them back.
// Counting what is open would not do: a descriptor inherited with a number
// above the limit counts, yet takes no place below it.
void leave_free(int count) {
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
        taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_GE((int)taken.size(), count);
    for (int n = 0; n < count; n++)
        close(taken[taken.size() - 1 - (size_t)n]);
}

// The window as a read of the file itself gives it.
std::string window_of(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    char buffer[window_length];
    ssize_t got = pread(fd, buffer, window_length, window_offset);
    close(fd);
    return got < 0 ? "read failed" : std::string(buffer, (size_t)got);
}

// Files whose windows differ from each other's: the bytes of one never pass
// for another's.
void lay_files(const std::string& folder, int count, int size) {
    mkdir(folder.c_str(), 0755);
    for (int n = 0; n < count; n++) {
        std::string data(size, '\0');
        for (int at = 0; at < size; at++)
            data[at] = (char)(n * 31 + at * 7);
        std::string path = folder + "/f" + std::to_string(10000 + n);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
        close(fd);
    }
}

// The file at path opened, its window read if it has a whole one, and
// closed: "not opened", the bytes read, or "read failed".
std::string read_window(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "not opened";
    char buffer[window_length];
    DWORD done = 0;
    std::string window;
    if (GetFileSize(file, nullptr) < window_offset + window_length)
        window = "";
    else if (SetFilePointer(file, window_offset, nullptr, FILE_BEGIN) != window_offset ||
             !ReadFile(file, buffer, window_length, &done, nullptr))
        window = "read failed";
    else
        window = std::string(buffer, done);
    CloseHandle(file);
    return window;
}

// The files of folder as the scanner takes them: the listing, then each file
// read as read_window reads it.
Scan scan(const std::string& folder) {
    Scan seen;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return seen;
    do {
        std::string name = found.cFileName;
        if (name[0] != '.' && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            seen[name] = read_window(folder + "\\" + name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return seen;
}

Scan expected_scan(const std::string& folder) {
    Scan expected;
    DIR* listing = opendir(folder.c_str());
    while (dirent* entry = readdir(listing)) {
        std::string path = folder + "/" + entry->d_name;
        struct stat status;
        if (entry->d_name[0] == '.' || stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
            continue;
        if (!S_ISREG(status.st_mode))
            expected[entry->d_name] = "not opened";
        else
            expected[entry->d_name] =
                status.st_size < window_offset + window_length ? std::string() : window_of(path);
    }
    closedir(listing);
    return expected;
}

int refuse_ring(unsigned, io_uring_params*) {
    errno = ENOSYS;
    return -1;
}

int refuse_thread(int (*)(void*), void*, void*) {
    errno = EAGAIN;
    return -1;
}

// The ways a process reads ahead: the engine the layer picks where each is
// refused what comes before it.
enum Engine { ring, threads, plain };

void use(Engine engine) {
    if (engine != ring)
        posix_calls.io_uring_setup = refuse_ring;
    if (engine == plain)
        posix_calls.clone_thread = refuse_thread;
}

// What an engine keeps open for the whole run: the ring its own descriptor.
int descriptors_kept(Engine engine) {
    return engine == ring ? 1 : 0;
}

std::string engine_name(const testing::TestParamInfo<Engine>& engine) {
    return engine.param == ring ? "Ring" : engine.param == threads ? "Threads" : "Plain";
}

class ReadAhead : public testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_folder("readahead");
        ASSERT_NE(root, "");
        ASSERT_EQ(chdir(root.c_str()), 0);
    }

    void TearDown() override {
        posix_calls = production_calls;
        posix_test_hooks = production_hooks;
        std::string command = "rm -rf " + root;
        ASSERT_EQ(system(command.c_str()), 0);
    }

    std::string root;
};

void ignore_completion(const io_uring_cqe&) {}

// Whether the system gives this process a ring as the layer sets one up:
// qemu-user, for one, has no io_uring, and an older kernel refuses what the
// layer asks of the ring beyond its setup.
bool ring_offered() {
    Ring ring;
    if (!uring_start(ring, 1, 2, 1, ignore_completion))
        return false;
    uring_stop(ring, [](const io_uring_sqe&) {});
    return true;
}

class EachEngine : public ReadAhead, public testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        ReadAhead::SetUp();
        if (GetParam() == ring && !ring_offered())
            GTEST_SKIP() << "no io_uring here";
    }
};

INSTANTIATE_TEST_SUITE_P(, EachEngine, testing::Values(ring, threads), engine_name);

// The ring takes one descriptor for good; every file gives its own back.
// More files than an engine has jobs, on both sides of a whole window.
TEST_P(EachEngine, EveryDescriptorOfAFileIsGivenBack) {
    lay_files("small", 600, 149);
    lay_files("large", 600, 150);
    lay_files("mixed", 300, 100);
    lay_files("mixed", 300, 4096);
    in_own_process([&] {
        use(GetParam());
        int before = open_descriptors();
        for (const char* folder : {"small", "large", "mixed"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(scan(folder), expected_scan(folder));
            EXPECT_EQ(open_descriptors(), before + descriptors_kept(GetParam()));
        }
    });
}

std::atomic<int> opens_without_descriptor;

int counting_fetch_result(FetchStep step, int result) {
    if (step == fetch_open && result == -EMFILE)
        opens_without_descriptor++;
    return result;
}

// Descriptors taken by others: left open by the parent before the first
// listing, or opened meanwhile once the ring is sized. Each case leaves
// fewer free than the engine's jobs take, yet enough for the plain path.
// What was open before the engine was sized is counted, so no job then meets
// the limit.
TEST_P(EachEngine, NoFileFailsForWantOfDescriptorsTheJobsHold) {
    struct Case {
        const char* name;
        rlim_t limit;
        int held_before;    // open before the first listing
        int free_for_files; // free after it, beside the listing's own
    } cases[] = {
        {"inherited, too few left for the ring", 100, 70, -1},
        {"inherited, the ring sized to what is left", 420, 300, -1},
        {"taken after the ring was sized", 1024, 0, 12},
        {"taken after, and nearly all", 200, 40, 3},
        {"taken after, all but one", 200, 40, 1},
    };
    lay_files("warm", 2, 200);
    lay_files("folder", 1000, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_own_process([&] {
            use(GetParam());
            struct rlimit files = {c.limit, c.limit};
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
            for (int n = 0; n < c.held_before; n++)
                ASSERT_GE(open("/dev/null", O_RDONLY), 0);
            EXPECT_EQ(scan("warm"), expected_scan("warm"));
            Scan expected = expected_scan("folder");
            if (c.free_for_files >= 0)
                leave_free(c.free_for_files + 1);
            posix_test_hooks.fetch_result = counting_fetch_result;
            EXPECT_EQ(scan("folder"), expected);
            if (c.free_for_files < 0) {
                EXPECT_EQ(opens_without_descriptor, 0);
            }
        });
    }
}

// The fault that each case makes in what is fetched ahead: the how-manieth
// open or read of the run it hits, and what it answers instead.
struct Fault {
    FetchStep step;
    int nth;
    int (*answer)(int result);
};

Fault fault;
std::atomic<int> seen_of_step;

int faulty_result(FetchStep step, int result) {
    if (step != fault.step || ++seen_of_step != fault.nth)
        return result;
    return fault.answer(result);
}

int no_descriptor_free(int opened) {
    if (opened >= 0)
        close(opened);
    return -EMFILE;
}

int short_by_35(int read) {
    return read > 35 ? read - 35 : read;
}

int io_error(int) {
    return -EIO;
}

// A file's window as the faulty read gives it.
std::string shortened(const std::string& window) {
    return window.substr(0, 40);
}

std::string failed(const std::string&) {
    return "read failed";
}

TEST_P(EachEngine, AFaultInOneJobTouchesThatFileAlone) {
    struct Case {
        const char* name;
        Fault fault;
        std::string (*faulty_file)(const std::string& window); // null: no visible effect
    } cases[] = {
        {"an open finds no descriptor free", {fetch_open, 5, no_descriptor_free}, nullptr},
        {"a window read comes back short", {fetch_read, 5, short_by_35}, shortened},
        {"a window read fails", {fetch_read, 5, io_error}, failed},
    };
    // The files before the fault's are read whole, so that stale bytes of
    // theirs would show.
    lay_files("folder", 300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_own_process([&] {
            use(GetParam());
            int before = open_descriptors();
            fault = c.fault;
            seen_of_step = 0;
            posix_test_hooks.fetch_result = faulty_result;
            Scan got = scan("folder");
            EXPECT_EQ(seen_of_step, 300);
            // Completions come in any order, so the file hit is the one
            // whose result differs.
            Scan expected = expected_scan("folder");
            int differing = 0;
            for (auto& [name, window] : expected) {
                if (got[name] == window)
                    continue;
                differing++;
                if (c.faulty_file == nullptr) {
                    ADD_FAILURE() << name << " differs, though the fault should not show";
                    continue;
                }
                EXPECT_EQ(got[name], c.faulty_file(window)) << name;
            }
            EXPECT_EQ(differing, c.faulty_file != nullptr ? 1 : 0);
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_EQ(open_descriptors(), before + descriptors_kept(GetParam()));
        });
    }
}

int enters;
int enters_before_failure;

int ring_failing_halfway(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    if (++enters > enters_before_failure) {
        errno = EFAULT;
        return -1;
    }
    return production_calls.io_uring_enter(ring, to_submit, min_complete, flags);
}

// Whatever the ring held when it failed, each file is still judged by its
// own bytes, and no descriptor of a job, nor the ring's, is left open.
TEST_F(ReadAhead, ARingThatFailsHalfwayLeavesTheRestToThePlainPath) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    lay_files("folder", 700, 160);
    Scan expected = expected_scan("folder");
    for (int failing_at : {1, 2, 3, 6, 12}) {
        SCOPED_TRACE(failing_at);
        in_own_process([&] {
            int before = open_descriptors();
            enters = 0;
            enters_before_failure = failing_at - 1;
            posix_calls.io_uring_enter = ring_failing_halfway;
            EXPECT_EQ(scan("folder"), expected);
            EXPECT_GE(enters, failing_at);
            // The ring's own descriptor is closed with it.
            EXPECT_EQ(open_descriptors(), before);
        });
    }
}

// Files of this size are the second folder's below.
constexpr int second_folder_size = 4321;
std::atomic<int> second_folder_opens;

int counting_second_folder(FetchStep step, int result) {
    struct stat status;
    if (step == fetch_open && result >= 0 && fstat(result, &status) == 0 &&
        status.st_size == second_folder_size)
        second_folder_opens++;
    return result;
}

// A search that starts while another's folder is still read ahead, its files
// never asked for, takes the read-ahead over: the first folder's jobs are
// dropped rather than left to fill the slots.
TEST_P(EachEngine, ANewListingTakesTheReadAheadOver) {
    lay_files("first", 300, 200);
    lay_files("second", 50, second_folder_size);
    in_own_process([&] {
        use(GetParam());
        posix_test_hooks.fetch_result = counting_second_folder;
        WIN32_FIND_DATAA found;
        HANDLE first = FindFirstFileA("first\\*.*", &found);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        EXPECT_EQ(scan("second"), expected_scan("second"));
        EXPECT_EQ(second_folder_opens, 50);
        FindClose(first);
    });
}

std::atomic<int> slow_steps;

int slow_result(FetchStep, int result) {
    usleep(2000);
    slow_steps++;
    return result;
}

// A search closed halfway through its folder closes the folder's descriptor,
// which the next open may get for another folder: by then nothing fetched
// for the first may still be under way.
TEST_P(EachEngine, ASearchClosedHalfwayLeavesNothingUnderWay) {
    lay_files("folder", 300, 200);
    in_own_process([&] {
        use(GetParam());
        int before = open_descriptors();
        posix_test_hooks.fetch_result = slow_result;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA("folder\\*.*", &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        for (int taken = 0; taken < 20 && FindNextFileA(search, &found);) {
            if (found.cFileName[0] == '.')
                continue;
            HANDLE file = CreateFileA((std::string("folder\\") + found.cFileName).c_str(),
                                      GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
            taken++;
        }
        FindClose(search);
        int steps = slow_steps;
        usleep(100 * 1000);
        EXPECT_EQ(slow_steps, steps);
        EXPECT_EQ(open_descriptors(), before + descriptors_kept(GetParam()));
    });
}

int starts;
int starts_allowed;

// Each worker started, and its thread's id, which it gives as it starts.
struct WorkerStart {
    int (*body)(void*);
    void* argument;
    std::atomic<pid_t> id;
};
WorkerStart worker_starts[64];
int workers_started;

int telling_its_id(void* start) {
    WorkerStart& worker = *(WorkerStart*)start;
    worker.id = gettid();
    return worker.body(worker.argument);
}

int starting_some(int (*body)(void*), void* stack_top, void* argument) {
    if (++starts > starts_allowed || workers_started == 64) {
        errno = EAGAIN;
        return -1;
    }
    WorkerStart& worker = worker_starts[workers_started];
    worker.body = body;
    worker.argument = argument;
    int started = production_calls.clone_thread(telling_its_id, stack_top, &worker);
    if (started > 0)
        workers_started++;
    // As on a busy machine, the thread runs before the next one starts.
    usleep(1000);
    return started;
}

std::atomic<int> opens_fetched;
std::atomic<int> opens_by_workers;
pid_t walk_thread;

// Waits up to seconds for done to answer true, and gives its last answer.
bool within(double seconds, const std::function<bool()>& done) {
    for (int waited = 0; !done(); waited++) {
        if (waited >= seconds * 1000)
            return false;
        usleep(1000);
    }
    return true;
}

// Counts the opens, and holds the walk's first one back until a worker has
// opened one, so that a busy machine cannot leave every job to the walk.
int counting_opens(FetchStep step, int result) {
    if (step != fetch_open)
        return result;
    opens_fetched++;
    if (gettid() != walk_thread)
        opens_by_workers++;
    else
        within(10, [] { return opens_by_workers > 0; });
    return result;
}

// A sanitizer may run threads of its own beside the workers.
#ifdef SIGSCAN_LIBC_THREADS
constexpr bool sanitizer_threads = true;
#else
constexpr bool sanitizer_threads = false;
#endif

// Every signal below the real-time ones that can be blocked.
constexpr unsigned long long blockable =
    0x7FFFFFFFull & ~(1ull << (SIGKILL - 1)) & ~(1ull << (SIGSTOP - 1));

// Whether the thread whose status file is given blocks all of them.
bool blocks_all(const std::string& status_file) {
    FILE* status = fopen(status_file.c_str(), "r");
    if (status == nullptr)
        return false;
    unsigned long long blocked = 0;
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr)
        sscanf(line, "SigBlk: %llx", &blocked);
    fclose(status);
    return (blocked & blockable) == blockable;
}

// Whether /proc shows the threads' signal masks as they set them, and only
// this process's threads. Under qemu-user it shows the emulator's: the
// signals of its own faults stay open, and a thread of its own runs.
bool threads_shown() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool shown = blocks_all("/proc/thread-self/status");
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return shown;
}

// The threads of this process other than the calling one, and whether each
// blocks every signal below the real-time ones that can be blocked, so that
// a signal meant for the walk never lands in a worker.
std::vector<bool> other_threads_blocking_all() {
    std::vector<bool> threads;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || atoi(task->d_name) == gettid())
            continue;
        threads.push_back(blocks_all("/proc/self/task/" + std::string(task->d_name) + "/status"));
    }
    closedir(tasks);
    return threads;
}

// Whether each worker started blocks them all, once each has given its id.
std::vector<bool> workers_blocking_all() {
    within(10, [] {
        for (int n = 0; n < workers_started; n++)
            if (worker_starts[n].id == 0)
                return false;
        return true;
    });
    std::vector<bool> workers;
    for (int n = 0; n < workers_started; n++)
        workers.push_back(
            blocks_all("/proc/self/task/" + std::to_string(worker_starts[n].id) + "/status"));
    return workers;
}

// Workers that the system will not start are done without: with none the
// files are opened on the plain path; with some, those few fetch ahead. Every
// worker that runs blocks the signals that the walk's console takes.
TEST_F(ReadAhead, WorkersThatCannotStartAreDoneWithout) {
    struct Case {
        const char* name;
        int starts_allowed;
        int workers; // that run
    } cases[] = {{"none starts", 0, 0}, {"two start", 2, 2}, {"all start", 1000, 32}};
    lay_files("folder", 400, 160);
    Scan expected = expected_scan("folder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_own_process([&] {
            use(threads);
            starts_allowed = c.starts_allowed;
            posix_calls.clone_thread = starting_some;
            posix_test_hooks.fetch_result = counting_opens;
            walk_thread = gettid();
            int before = open_descriptors();
            EXPECT_EQ(scan("folder"), expected);
            EXPECT_EQ(open_descriptors(), before);
            if (threads_shown()) {
                EXPECT_EQ(workers_blocking_all(), std::vector<bool>(c.workers, true));
                // With no sanitizer's threads beside them, every other thread
                // is a worker.
                if (!sanitizer_threads) {
                    EXPECT_EQ(other_threads_blocking_all(), std::vector<bool>(c.workers, true));
                }
            }
            if (c.workers == 0) {
                EXPECT_EQ(opens_fetched, 0);
            } else {
                EXPECT_EQ(opens_fetched, 400);
                // The walk may run a job that no worker has taken yet, but
                // workers that never take one are no help.
                EXPECT_GT(opens_by_workers, 0) << "no worker took a job in 10 s";
            }
        });
    }
    if (!threads_shown())
        GTEST_SKIP() << "the workers' signal masks: /proc shows the emulator's threads";
}

// Every FIFO that the layer opened, on any path. A descriptor of O_PATH
// only locates one: its writer is not released.
std::atomic<int> fifos_opened;

void count_if_fifo(int fd) {
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) &&
        !(fcntl(fd, F_GETFL) & O_PATH))
        fifos_opened++;
}

int watched_fetch_result(FetchStep step, int result) {
    if (step == fetch_open)
        count_if_fifo(result);
    return result;
}

int watched_openat(int directory, const char* path, int flags) {
    int fd = production_calls.openat(directory, path, flags);
    count_if_fifo(fd);
    return fd;
}

// What the name comes to lead to between the listing and the open.
const char* swapped_in;

ssize_t listing_then_swap(int fd, void* buffer, size_t size) {
    ssize_t got = production_calls.getdents64(fd, buffer, size);
    if (got > 0 && swapped_in != nullptr) {
        rename(swapped_in, "t/victim");
        swapped_in = nullptr;
    }
    return got;
}

// A name that the listing called a regular file is opened without following
// a link: a link put in its place is followed only when a stat finds a
// regular file behind it, as a listed link is.
TEST_F(ReadAhead, ALinkSwappedInAfterTheListingIsTreatedAsAListedLink) {
    struct Case {
        const char* name;
        const char* make; // what is renamed over t/victim
        const char* verdict;
        int fifos_opened;
    } cases[] = {
        {"a link to a FIFO", "link-to-fifo", "not opened", 0},
        {"a link to a regular file", "link-to-file", "window", 0},
        {"a FIFO itself: opened, never read", "fifo", "not opened", 1},
    };
    lay_files("t", 3, 150);
    lay_files("outside", 1, 200);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("../fifo", "link-to-fifo"), 0);
    ASSERT_EQ(symlink("../outside/f10000", "link-to-file"), 0);
    std::string window = window_of("outside/f10000");
    for (Engine engine : {ring, threads, plain}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " +
                         engine_name(testing::TestParamInfo<Engine>(engine, 0)));
            unlink("t/victim");
            lay_files("t", 0, 0);
            int fd = open("t/victim", O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(write(fd, std::string(150, 'v').data(), 150), 150);
            close(fd);
            in_own_process([&] {
                use(engine);
                posix_calls.getdents64 = listing_then_swap;
                posix_calls.openat = watched_openat;
                posix_test_hooks.fetch_result = watched_fetch_result;
                swapped_in = c.make;
                Scan got = scan("t");
                EXPECT_EQ(swapped_in, nullptr);
                EXPECT_EQ(got["victim"], std::string(c.verdict) == "window" ? window : c.verdict);
                EXPECT_EQ(fifos_opened, c.fifos_opened);
            });
            // The child renamed it; what it moved goes back for the next case.
            if (std::string(c.make) == "fifo")
                ASSERT_EQ(rename("t/victim", "fifo"), 0);
            else
                ASSERT_EQ(rename("t/victim", c.make), 0);
        }
    }
}

int openats;

int counting_openat(int directory, const char* path, int flags) {
    openats++;
    int fd = production_calls.openat(directory, path, flags);
    count_if_fifo(fd);
    return fd;
}

// What a read of length bytes at offset gives, or "read failed".
std::string read_at(HANDLE file, int offset, int length) {
    std::string buffer(length, '\0');
    DWORD done = 0;
    if (SetFilePointer(file, offset, nullptr, FILE_BEGIN) != (DWORD)offset ||
        !ReadFile(file, &buffer[0], length, &done, nullptr))
        return "read failed";
    return buffer.substr(0, done);
}

std::string pread_at(const std::string& path, int offset, int length) {
    std::string buffer(length, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = pread(fd, &buffer[0], length, offset);
    close(fd);
    return buffer.substr(0, got < 0 ? 0 : (size_t)got);
}

HANDLE open_listed(const std::string& folder, const char* name) {
    return CreateFileA((folder + "\\" + name).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The next regular file of folder's search, in listing order as the walk
// takes them, or false at its end. A search not begun yet (null) begins
// here; the caller closes it.
bool next_file(const char* folder, HANDLE& search, WIN32_FIND_DATAA& found) {
    bool more;
    if (search == nullptr) {
        search = FindFirstFileA((std::string(folder) + "\\*.*").c_str(), &found);
        more = search != INVALID_HANDLE_VALUE;
    } else {
        more = FindNextFileA(search, &found);
    }
    while (more && found.cFileName[0] == '.')
        more = FindNextFileA(search, &found);
    return more;
}

// Searches folder up to its first file and opens it as the walk does: its
// name, and the search, which the caller closes.
std::string open_first_file(const std::string& folder, HANDLE& search, HANDLE& file) {
    WIN32_FIND_DATAA found;
    search = nullptr;
    EXPECT_TRUE(next_file(folder.c_str(), search, found));
    openats = 0;
    file = open_listed(folder, found.cFileName);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // Served by the read-ahead: nothing was opened for it.
    EXPECT_EQ(openats, 0);
    return found.cFileName;
}

// A file served by the read-ahead holds only its window at first. A read
// within the window is answered from it; any other read opens the file, as
// the plain path would have, while its search still names it; after that
// the read fails rather than open what the directory's descriptor or the
// name's bytes have come to mean.
TEST_P(EachEngine, AReadBesideTheWindowOpensTheFile) {
    struct Case {
        const char* name;
        int size;
        int offset, length;
        int opens; // for the read
    } cases[] = {
        {"the window", 300, 75, 75, 0},
        {"within the window", 300, 100, 20, 0},
        {"before the window", 300, 0, 75, 1},
        {"across the window's end", 300, 140, 20, 1},
        {"beyond the window", 300, 200, 100, 1},
        {"past the file's end", 300, 250, 100, 1},
        {"the window of a file that holds none", 100, 75, 75, 1},
    };
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++)
        lay_files("case" + std::to_string(n), 1, cases[n].size);
    // Names whose records take 48 bytes, as "." and ".." take together, so
    // that the name of an entry of one batch stands where another's stands
    // in the next, and the name's bytes still name a file there.
    mkdir("many", 0755);
    for (int n = 0; n < 3000; n++)
        close(creat(("many/name-of-24-bytes-" + std::to_string(1000000 + n)).c_str(), 0644));
    lay_files("other", 1, 400);
    lay_files("swapped", 1, 300);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("../fifo", "link-to-fifo"), 0);
    in_own_process([&] {
        use(GetParam());
        posix_calls.openat = counting_openat;
        for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++) {
            const Case& c = cases[n];
            SCOPED_TRACE(c.name);
            std::string folder = "case" + std::to_string(n);
            HANDLE search, file;
            std::string name = open_first_file(folder, search, file);
            EXPECT_EQ(read_at(file, c.offset, c.length),
                      pread_at(folder + "/" + name, c.offset, c.length));
            EXPECT_EQ(openats, c.opens);
            CloseHandle(file);
            FindClose(search);
        }
        {
            SCOPED_TRACE("the search closed, its descriptor taken by another");
            HANDLE search, file;
            open_first_file("case0", search, file);
            FindClose(search);
            WIN32_FIND_DATAA found;
            HANDLE other = FindFirstFileA("other\\*.*", &found);
            EXPECT_EQ(read_at(file, 0, 75), "read failed");
            CloseHandle(file);
            FindClose(other);
        }
        {
            SCOPED_TRACE("the search gone on to its next batch of entries");
            HANDLE search, file;
            open_first_file("many", search, file);
            WIN32_FIND_DATAA found;
            int listed = 0;
            while (FindNextFileA(search, &found))
                listed++;
            ASSERT_GT(listed, 2000);
            EXPECT_EQ(read_at(file, 0, 75), "read failed");
            CloseHandle(file);
            FindClose(search);
        }
        {
            SCOPED_TRACE("a link to a FIFO renamed over the file before the read");
            HANDLE search, file;
            std::string name = open_first_file("swapped", search, file);
            ASSERT_EQ(rename("link-to-fifo", ("swapped/" + name).c_str()), 0);
            EXPECT_EQ(read_at(file, 0, 75), "read failed");
            EXPECT_EQ(fifos_opened, 0);
            CloseHandle(file);
            FindClose(search);
        }
    });
}

// The ring's indices as the kernel shows them: the entries it took (its
// head of the submission queue) and the completions it posted (its tail of
// the completion queue), and those reaped; shown is false where /proc does
// not show them.
struct RingIndices {
    bool shown;
    unsigned taken, posted, reaped;
};

RingIndices ring_indices(int ring) {
    RingIndices indices = {};
    FILE* file = fopen(("/proc/self/fdinfo/" + std::to_string(ring)).c_str(), "r");
    if (file == nullptr)
        return indices;
    int found = 0;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr)
        found += sscanf(line, "SqHead: %u", &indices.taken) +
                 sscanf(line, "CqTail: %u", &indices.posted) +
                 sscanf(line, "CqHead: %u", &indices.reaped);
    fclose(file);
    indices.shown = found == 3;
    return indices;
}

// Whether /proc shows a ring's indices, as Linux does from 5.19 on.
bool ring_indices_shown() {
    io_uring_params params = {};
    int fd = production_calls.io_uring_setup(1, &params);
    bool shown = fd >= 0 && ring_indices(fd).shown;
    if (fd >= 0)
        close(fd);
    return shown;
}

// A wait entered while the kernel held no entry of the ring's without its
// completion, and no completion to reap: one that nothing would end. Such a
// wait is failed at once rather than entered, so that the child ends.
std::atomic<int> waits_for_nothing;

// The schedule of a cold cache at its most unlucky: a wait returns only
// once everything under way has completed, so that the look after it finds
// the last completions; and the ring sees each completion one look later
// than the kernel posted it, so that the look that finds them comes after
// another one that did not.
int ring_waiting_late(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    bool waits = flags & IORING_ENTER_GETEVENTS;
    if (waits && to_submit == 0) {
        RingIndices seen = ring_indices(ring);
        if (seen.posted == seen.reaped && seen.taken == seen.posted) {
            waits_for_nothing++;
            errno = EINVAL;
            return -1;
        }
    }
    int done = production_calls.io_uring_enter(ring, to_submit, min_complete, flags);
    if (waits)
        within(5, [&] {
            RingIndices now = ring_indices(ring);
            return now.taken == now.posted;
        });
    return done;
}

unsigned posted_at_last_look;

unsigned posted_one_look_late(unsigned posted, unsigned reaped) {
    unsigned shown = posted_at_last_look;
    posted_at_last_look = posted;
    return (int)(shown - reaped) > 0 ? shown : reaped;
}

// Whether the thread sleeps on a futex word, as /proc shows it. A worker
// asks, so it takes no memory of the C library's, which a raw thread shares
// with the walk, and leaves errno alone: the calls succeed.
bool thread_sleeps_on_a_word(pid_t thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", (int)thread);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    char call[256];
    ssize_t got = read(fd, call, sizeof call - 1);
    close(fd);
    call[got > 0 ? got : 0] = '\0';
    return sleeps_on_a_word(call);
}

// Whether every thread but the calling one is inside a system call, at one
// look: a thread that spins or polls never is, and one about to sleep soon
// will be.
bool other_threads_in_the_kernel() {
    bool all = true;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.' || atoi(task->d_name) == gettid())
            continue;
        std::string path = "/proc/self/task/" + std::string(task->d_name) + "/syscall";
        FILE* file = fopen(path.c_str(), "r");
        long number = -1;
        // A thread ended since the listing has no file any more.
        if (file != nullptr && fscanf(file, "%ld", &number) != 1)
            number = -1;
        if (file != nullptr)
            fclose(file);
        all &= file == nullptr || number >= 0;
    }
    closedir(tasks);
    return all;
}

// The same schedule on the workers: a job's result comes only once the
// walk sleeps on it, or after 20 ms when the walk does not wait for it.
int result_once_the_walk_sleeps(FetchStep step, int result) {
    if (gettid() == walk_thread || step != fetch_open)
        return result;
    within(0.02, [] { return thread_sleeps_on_a_word(walk_thread); });
    return result;
}

std::atomic<int> results_fetched;

int counting_results(FetchStep step, int result) {
    if (step == fetch_open)
        results_fetched++;
    return result;
}

int late_results(FetchStep step, int result) {
    return result_once_the_walk_sleeps(step, counting_results(step, result));
}

// Completions that come late, after the walk has looked for the job it
// waits for and before it waits: each wait still ends, and the engine reads
// every file ahead, none given up to the plain path. Small folders, as of a
// real tree, where the walk waits for the last jobs of a folder with
// nothing else under way; and one larger than the queue's slots.
TEST_P(EachEngine, ACompletionThatComesLateStillEndsTheWait) {
    struct Folder {
        const char* name;
        int files, size;
    } folders[] = {{"one", 1, 400},   {"three", 3, 200},  {"eight", 8, 389},
                   {"small", 8, 100}, {"large", 4, 1290}, {"many", 300, 160}};
    int files = 0;
    for (const Folder& folder : folders) {
        lay_files(folder.name, folder.files, folder.size);
        files += folder.files;
    }
    if (GetParam() == ring && !ring_indices_shown())
        GTEST_SKIP() << "/proc shows no ring's indices here";
    in_own_process([&] {
        use(GetParam());
        walk_thread = gettid();
        if (GetParam() == ring) {
            posix_calls.io_uring_enter = ring_waiting_late;
            posix_test_hooks.completions_posted = posted_one_look_late;
            posix_test_hooks.fetch_result = counting_results;
        } else {
            posix_test_hooks.fetch_result = late_results;
        }
        for (const Folder& folder : folders) {
            SCOPED_TRACE(folder.name);
            EXPECT_EQ(scan(folder.name), expected_scan(folder.name));
        }
        EXPECT_EQ(waits_for_nothing, 0) << "the ring waited with nothing under way";
        EXPECT_EQ(results_fetched, files) << "files were left to the plain path";
    });
}

// A slower kernel, whose completions show only to a walk that has waited in
// the kernel since it last took one: a walk that looked at the ring again
// and again instead would find nothing for a long time. After many looks
// in a row they show all the same, and the looks are counted as a poll.
constexpr int looks_counted_as_a_poll = 1000;
bool waited_in_the_kernel;
int looks_in_a_row;
int polls;

int noting_waits(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    if ((flags & IORING_ENTER_GETEVENTS) && min_complete > 0)
        waited_in_the_kernel = true;
    return production_calls.io_uring_enter(ring, to_submit, min_complete, flags);
}

unsigned posted_after_a_wait(unsigned posted, unsigned reaped) {
    if (posted == reaped)
        return posted;
    if (!waited_in_the_kernel && ++looks_in_a_row < looks_counted_as_a_poll)
        return reaped;
    polls += !waited_in_the_kernel;
    waited_in_the_kernel = false;
    looks_in_a_row = 0;
    return posted;
}

// The walk that waits for a job of the ring sleeps in the kernel: one that
// polled would hold a core while the disk works.
TEST_F(ReadAhead, TheWalkWaitsForTheRingInTheKernel) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    lay_files("few", 3, 200);
    lay_files("many", 300, 160);
    in_own_process([&] {
        use(ring);
        posix_calls.io_uring_enter = noting_waits;
        posix_test_hooks.completions_posted = posted_after_a_wait;
        for (const char* folder : {"few", "many"})
            EXPECT_EQ(scan(folder), expected_scan(folder)) << folder;
        EXPECT_EQ(polls, 0) << "the walk looked at the ring " << looks_counted_as_a_poll
                            << " times in a row without waiting in the kernel";
    });
}

// The thread engine's wakes and limits. A lost wake does not show in what is
// fetched, since the walk runs every job that no worker has claimed; these
// cases hold the walk back, so that a job left to the workers either gets
// done by one or fails the case by name within seconds.

// The inodes of a folder's files in listing order, which the search gives
// too; a hook finds a file's place among them by its descriptor.
std::vector<ino_t> listed_inodes;

void list_inodes(const std::string& folder) {
    listed_inodes.clear();
    DIR* listing = opendir(folder.c_str());
    while (dirent* entry = readdir(listing))
        if (entry->d_type == DT_REG)
            listed_inodes.push_back(entry->d_ino);
    closedir(listing);
}

// The place in listed_inodes of the file open on fd, or -1; leaves errno
// alone, as a hook must.
int listed_place(int fd) {
    int saved = errno;
    struct stat status;
    int place = -1;
    if (fd >= 0 && fstat(fd, &status) == 0)
        for (size_t n = 0; n < listed_inodes.size(); n++)
            if (listed_inodes[n] == status.st_ino)
                place = (int)n;
    errno = saved;
    return place;
}

constexpr int files_fetched_ahead = 600;
std::atomic<bool> fetched_by_worker[files_fetched_ahead];
std::atomic<int> opens_by_walk;

int marking_fetched(FetchStep step, int result) {
    if (step != fetch_open)
        return result;
    int place = listed_place(result);
    if (gettid() == walk_thread)
        opens_by_walk++;
    else if (place >= 0)
        fetched_by_worker[place] = true;
    return result;
}

// More files than the queue holds, so that its slots are used again: with
// the walk waiting before each file until a worker has fetched it, each is
// fetched by a worker, and the walk never runs a job itself. A pause now and
// then lets the workers run out of jobs and sleep, so that the jobs queued
// next must wake them.
TEST_F(ReadAhead, AWorkerFetchesEachFileWhileTheWalkWaitsForIt) {
    lay_files("folder", files_fetched_ahead, 160);
    list_inodes("folder");
    in_own_process([&] {
        use(threads);
        walk_thread = gettid();
        posix_test_hooks.fetch_result = marking_fetched;
        WIN32_FIND_DATAA found;
        HANDLE search = nullptr;
        int place = 0;
        for (; next_file("folder", search, found); place++) {
            ASSERT_TRUE(within(5, [&] { return fetched_by_worker[place].load(); }))
                << "no worker fetched file " << place << " of " << files_fetched_ahead
                << " in 5 s: a wake was lost or went to the wrong word";
            if (place % 32 == 0)
                usleep(20 * 1000);
            HANDLE file = open_listed("folder", found.cFileName);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        }
        FindClose(search);
        EXPECT_EQ(place, files_fetched_ahead);
        EXPECT_EQ(opens_by_walk, 0);
    });
}

// A worker held inside the job of the listed file at this place, until
// released.
int held_place = 1;
std::atomic<bool> holding;
std::atomic<bool> released;

int holding_one_job(FetchStep step, int result) {
    if (step == fetch_open && gettid() != walk_thread && listed_place(result) == held_place) {
        holding = true;
        within(10, [] { return released.load(); });
        holding = false;
    }
    return result;
}

// Ends the child by name when the walk has not come back within seconds of
// the worker's release: it sleeps on a word that nobody will wake.
// The worker lets go only once the walk sleeps on a word, where /proc shows
// it: a walk that spun or polled while it waited would hold a core for as
// long as the job takes.
void release_and_watch(const std::atomic<bool>& walk_back, const char* what) {
    if (!threads_shown()) {
        usleep(200 * 1000);
    } else if (!within(5, [] { return thread_sleeps_on_a_word(walk_thread); })) {
        fprintf(stderr, "%s: the walk did not sleep on a word within 5 s of its wait\n", what);
        _exit(1);
    }
    released = true;
    if (!within(5, [&] { return walk_back.load(); })) {
        fprintf(stderr, "%s: the walk was not woken within 5 s of the worker's release\n", what);
        _exit(1);
    }
}

// Opens the file listed at place in folder, once a worker holds the job at
// held_place, which it lets go of once the walk sleeps.
HANDLE open_while_a_worker_holds(int place, const char* what) {
    WIN32_FIND_DATAA found;
    HANDLE search = nullptr;
    for (int n = 0; n <= place; n++) {
        EXPECT_TRUE(next_file("folder", search, found));
        // The files before it are taken, so that the queue moves on to it.
        if (n < place)
            CloseHandle(open_listed("folder", found.cFileName));
    }
    EXPECT_TRUE(within(5, [] { return holding.load(); })) << "no worker took the job";
    std::atomic<bool> walk_back{false};
    std::thread watch(release_and_watch, std::cref(walk_back), what);
    HANDLE file = open_listed("folder", found.cFileName);
    walk_back = true;
    watch.join();
    FindClose(search);
    return file;
}

// The walk asks for a file whose job a worker holds, and sleeps until the
// worker finishes it: a job of the queue's first round of slots, and one of
// its second, whose number no longer fits a byte.
TEST_F(ReadAhead, TheWalkWaitingForAWorkersJobIsWokenWhenItIsDone) {
    lay_files("folder", 400, 160);
    list_inodes("folder");
    for (int place : {1, 300}) {
        SCOPED_TRACE("the job of file " + std::to_string(place));
        in_own_process([&] {
            use(threads);
            walk_thread = gettid();
            held_place = place;
            posix_test_hooks.fetch_result = holding_one_job;
            HANDLE file = open_while_a_worker_holds(held_place, "a wait for a job");
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
        });
    }
}

int no_descriptor_while_held(int directory, const char* path, int flags) {
    if (holding) {
        errno = EMFILE;
        return -1;
    }
    return production_calls.openat(directory, path, flags);
}

int first_not_fetched(FetchStep step, int result) {
    if (step == fetch_open && listed_place(result) == 0)
        return no_descriptor_free(result);
    return holding_one_job(step, result);
}

// The first file was not fetched, so the walk opens it itself, and finds no
// descriptor free while a worker holds one for the second: it waits until
// the worker is done and tries again.
TEST_F(ReadAhead, AnOpenThatFindsNoDescriptorFreeWaitsForTheWorkers) {
    lay_files("folder", 3, 160);
    list_inodes("folder");
    in_own_process([&] {
        use(threads);
        walk_thread = gettid();
        posix_test_hooks.fetch_result = first_not_fetched;
        posix_calls.openat = no_descriptor_while_held;
        HANDLE file = open_while_a_worker_holds(0, "an open with none free");
        EXPECT_NE(file, INVALID_HANDLE_VALUE)
            << "opened again before the worker gave its descriptor back";
        CloseHandle(file);
    });
}

// The workers that fetched for a folder, by thread id.
std::atomic<pid_t> fetchers[64];

int noting_fetchers(FetchStep step, int result) {
    if (step != fetch_open)
        return result;
    // The walk, slower still, so that on a loaded machine it does not take
    // every job itself before a worker is scheduled.
    if (gettid() == walk_thread) {
        usleep(2000);
        return result;
    }
    // Slow enough that every worker allowed to run gets jobs.
    usleep(500);
    pid_t self = gettid();
    for (std::atomic<pid_t>& slot : fetchers) {
        pid_t seen = 0;
        if (slot.compare_exchange_strong(seen, self) || seen == self)
            break;
    }
    return result;
}

// The workers retired by a halving, and those left with nothing to do, all
// sleep in the kernel or have ended soon after what the walk did last. The
// child ends here with its message, since workers that spin may slow the
// rest of it past its alarm.
// Its 5 s are of the clock, not of looks, since the workers that spin make
// each pause between looks longer.
void expect_no_worker_spins(const char* after) {
    if (!threads_shown())
        return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool asleep = false;
    while (!(asleep = other_threads_in_the_kernel()) && std::chrono::steady_clock::now() < end)
        usleep(1000);
    if (!asleep) {
        fprintf(stderr, "a worker still runs with nothing to do, 5 s after %s: it spins\n", after);
        _exit(1);
    }
}

// Once an open found no descriptor free, half as many workers run, so that
// half as many descriptors are held at once, and those retired end.
TEST_F(ReadAhead, AfterAnOpenFindsNoDescriptorFreeHalfAsManyWorkersRun) {
    lay_files("first", 300, 160);
    lay_files("second", 600, 160);
    in_own_process([&] {
        use(threads);
        walk_thread = gettid();
        fault = {fetch_open, 5, no_descriptor_free};
        posix_test_hooks.fetch_result = faulty_result;
        EXPECT_EQ(scan("first"), expected_scan("first"));
        ASSERT_GE(seen_of_step, 5);
        expect_no_worker_spins("the halving");
        posix_test_hooks.fetch_result = noting_fetchers;
        EXPECT_EQ(scan("second"), expected_scan("second"));
        int workers = 0;
        for (std::atomic<pid_t>& slot : fetchers)
            workers += slot != 0;
        EXPECT_GT(workers, 0);
        EXPECT_LE(workers, 16);
        expect_no_worker_spins("the last folder");
    });
}

// Recurses through more stack than a worker has, then says so on the pipe.
int stack_overrun_report = -1;

__attribute__((noinline)) int use_stack(int kib) {
    volatile char frame[1024];
    frame[0] = (char)kib;
    if (kib > 1)
        return use_stack(kib - 1) + frame[0];
    return frame[0];
}

int overrunning_the_stack(FetchStep step, int result) {
    if (step == fetch_open && gettid() != walk_thread && use_stack(80) != 0)
        (void)!write(stack_overrun_report, "x", 1);
    return result;
}

// Runs workers that each overrun their stack, of those that the system
// starts: each must fault at the guard below its stack, and never come back
// from the overrun.
void expect_each_overrun_to_fault(int workers_started) {
    lay_files("folder", 50, 160);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        close(report[0]);
        stack_overrun_report = report[1];
        use(threads);
        starts_allowed = workers_started;
        posix_calls.clone_thread = starting_some;
        walk_thread = gettid();
        posix_test_hooks.fetch_result = overrunning_the_stack;
        WIN32_FIND_DATAA found;
        FindFirstFileA("folder\\*.*", &found);
        // The walk takes nothing: the workers fetch meanwhile.
        sleep(5);
        _exit(0);
    }
    close(report[1]);
    char got;
    EXPECT_EQ(read(report[0], &got, 1), 0) << "a worker ran past its stack unchecked";
    close(report[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
}

// A worker that runs past its stack faults at the guard below it, and
// never writes into another worker's frames. The first worker alone shows
// a guard put on the wrong side: below its stack there is no other
// worker's guard to catch it.
TEST_F(ReadAhead, AWorkerThatOverrunsItsStackFaultsAtTheGuard) {
#ifdef SIGSCAN_LIBC_THREADS
    GTEST_SKIP() << "the workers run on the C library's stacks here";
#endif
    for (int workers : {1000, 1}) {
        SCOPED_TRACE(workers == 1 ? "the first worker alone" : "every worker");
        expect_each_overrun_to_fault(workers);
    }
}

// A ring that refuses each submission from some point on, with an error
// that a kernel may give for now (EAGAIN, EBUSY, EINTR) or for good, or by
// taking none of the entries (0).
int ring_error;
int refusals;

int ring_refusing(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    if (++enters <= enters_before_failure)
        return production_calls.io_uring_enter(ring, to_submit, min_complete, flags);
    if (++refusals > 100000) {
        fprintf(stderr, "io_uring_enter refused %d times, and tried again each time\n", refusals);
        _exit(1);
    }
    // A kernel that takes no entry, and says so, refuses as well.
    if (ring_error == 0)
        return 0;
    errno = ring_error;
    return -1;
}

// A ring whose submissions keep failing is given up: tried again only so
// often when the kernel refuses for now, not at all when it refuses for
// good. The listing's files are then opened on the plain path, and the
// next listing is read ahead by the workers.
TEST_F(ReadAhead, ARingThatKeepsRefusingIsGivenUpForTheWorkers) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    struct Case {
        const char* name;
        int error;
        bool for_now;
    } cases[] = {
        {"EAGAIN", EAGAIN, true},  {"EBUSY", EBUSY, true},  {"EINTR", EINTR, true},
        {"EFAULT", EFAULT, false}, {"none taken", 0, true},
    };
    lay_files("folder", 700, 160);
    lay_files("next", 300, 160);
    Scan expected = expected_scan("folder");
    Scan expected_next = expected_scan("next");
    for (const Case& c : cases) {
        for (int failing_at : {1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", from enter " + std::to_string(failing_at));
            in_own_process([&] {
                int before = open_descriptors();
                enters = 0;
                enters_before_failure = failing_at - 1;
                ring_error = c.error;
                posix_calls.io_uring_enter = ring_refusing;
                EXPECT_EQ(scan("folder"), expected);
                if (c.for_now) {
                    EXPECT_GT(refusals, 1) << "a refusal for now was not tried again";
                } else {
                    EXPECT_EQ(refusals, 1) << "a refusal for good was tried again";
                }
                EXPECT_EQ(open_descriptors(), before);
                walk_thread = gettid();
                posix_test_hooks.fetch_result = counting_opens;
                EXPECT_EQ(scan("next"), expected_next);
                EXPECT_GT(opens_by_workers, 0) << "the workers did not take over from the ring";
                EXPECT_EQ(open_descriptors(), before);
            });
        }
    }
}

// A count that goes wrong once: on the enter that hands over the
// how-manieth batch of two or more entries, the kernel is handed one fewer
// than the ring counts as taken, or takes them all and says it took one
// fewer. Either way the ring's count is no longer the kernel's.
int miscounted_batch;
int miscount; // -1: one fewer handed over; +1: one more taken than said
int batches;

int ring_miscounting(int ring, unsigned to_submit, unsigned min_complete, unsigned flags) {
    if (to_submit < 2 || ++batches != miscounted_batch)
        return production_calls.io_uring_enter(ring, to_submit, min_complete, flags);
    if (miscount < 0) {
        int done = production_calls.io_uring_enter(ring, to_submit - 1, 0, 0);
        return done < 0 ? done : done + 1;
    }
    int done = production_calls.io_uring_enter(ring, to_submit, 0, 0);
    return done <= 0 ? done : done - 1;
}

std::vector<std::string> faults;

void noting_fault(const char* what) {
    faults.push_back(what);
}

// Where the ring's count of entries taken and the kernel's disagree, the
// ring never waits on it: a wait could be for an entry that the kernel never
// took. The tested builds end there, as an assertion does; a release build
// gives the ring up, its files go by the plain path, and the next listing to
// the workers.
TEST_F(ReadAhead, ARingWhoseCountIsNotTheKernelsNeverWaitsOnIt) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    lay_files("folder", 700, 160);
    lay_files("next", 300, 160);
    Scan expected = expected_scan("folder");
    Scan expected_next = expected_scan("next");
    for (int wrong_by : {-1, +1}) {
        for (int batch : {1, 4}) {
            SCOPED_TRACE((wrong_by < 0 ? "one entry fewer handed over, batch "
                                       : "one entry more taken than said, batch ") +
                         std::to_string(batch));
            in_own_process([&] {
                miscount = wrong_by;
                miscounted_batch = batch;
                posix_calls.io_uring_enter = ring_miscounting;
                posix_test_hooks.layer_fault = noting_fault;
                EXPECT_EQ(scan("folder"), expected);
                EXPECT_EQ(faults, std::vector<std::string>{
                                      "the ring's count of entries taken is not the kernel's"});
                walk_thread = gettid();
                posix_test_hooks.fetch_result = counting_opens;
                EXPECT_EQ(scan("next"), expected_next);
                EXPECT_GT(opens_by_workers, 0) << "the workers did not take over from the ring";
            });
        }
    }
    SCOPED_TRACE("as the tested builds are made");
    fflush(nullptr);
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        dup2(errors[1], 2);
        miscount = -1;
        miscounted_batch = 1;
        posix_calls.io_uring_enter = ring_miscounting;
        scan("folder");
        _exit(0);
    }
    close(errors[1]);
    std::string said;
    char piece[256];
    for (ssize_t got; (got = read(errors[0], piece, sizeof piece)) > 0;)
        said.append(piece, (size_t)got);
    close(errors[0]);
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    EXPECT_EQ(said, "sigscan: a fault of the POSIX layer: the ring's count of entries taken "
                    "is not the kernel's\n");
}

// When an open finds no descriptor free though no job holds one, as when
// another process lowered the limit during the run, the ring gives its own
// back: the file is opened, and so is every one after it.
TEST_F(ReadAhead, AnOpenThatFindsNoDescriptorFreeTakesTheRingsOwn) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    struct Case {
        const char* name;
        int free; // when the folder is searched
    } cases[] = {
        {"one free, which the folder takes", 1},
        {"none free, the folder takes the ring's", 0},
    };
    lay_files("warm", 2, 200);
    lay_files("folder", 300, 200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in_own_process([&] {
            use(ring);
            EXPECT_EQ(scan("warm"), expected_scan("warm"));
            Scan expected = expected_scan("folder");
            leave_free(c.free);
            Scan got = scan("folder");
            if (c.free == 1) {
                EXPECT_EQ(got, expected);
            } else {
                // With the folder's descriptor taken, none is left for a
                // file, on any path.
                EXPECT_EQ(got.size(), expected.size()) << "the folder was not searched";
            }
        });
    }
}

// Files of this size shrink below their window once the ring has taken
// their size, so that the window's read comes back short.
constexpr int shrinking_size = 3333;

int shrinking_fstat(int fd, struct stat* status) {
    int result = production_calls.fstat(fd, status);
    if (result == 0 && S_ISREG(status->st_mode) && status->st_size == shrinking_size)
        (void)!truncate(("/proc/self/fd/" + std::to_string(fd)).c_str(), 100);
    return result;
}

// A window read that comes back short still lets its file's close run:
// the close must follow the read whatever the read gave.
TEST_F(ReadAhead, AWindowReadCutShortStillClosesItsFile) {
    if (!ring_offered())
        GTEST_SKIP() << "no io_uring here";
    lay_files("folder", 200, 200);
    lay_files("shrinking", 100, shrinking_size);
    in_own_process([&] {
        use(ring);
        int before = open_descriptors();
        posix_calls.fstat = shrinking_fstat;
        for (const char* folder : {"folder", "shrinking"}) {
            SCOPED_TRACE(folder);
            Scan got = scan(folder);
            EXPECT_EQ(got.size(), std::string(folder) == "folder" ? 200u : 100u);
            EXPECT_EQ(open_descriptors(), before + 1)
                << "a file's descriptor was left open after its window read";
        }
        struct stat status;
        ASSERT_EQ(stat("shrinking/f10000", &status), 0);
        EXPECT_EQ(status.st_size, 100) << "no window read was cut short";
    });
}

// Set while the listing's buffer is read over with its next batch; a job
// that runs meanwhile reads its name from bytes being overwritten.
std::atomic<bool> listing_read_over;
std::atomic<int> fetched_while_read_over;

ssize_t slow_listing(int fd, void* buffer, size_t size) {
    listing_read_over = true;
    ssize_t got = production_calls.getdents64(fd, buffer, size);
    usleep(20 * 1000);
    listing_read_over = false;
    return got;
}

int noting_fetches_while_read_over(FetchStep step, int result) {
    if (step == fetch_open) {
        if (listing_read_over)
            fetched_while_read_over++;
        usleep(1000);
    }
    return result;
}

// A listing too large for its buffer is read in batches. The read-ahead of
// one batch ends before the next is read over it, so that no job still
// queued reads its name from the buffer meanwhile. The walk opens no file
// here, so jobs are still queued when the batch ends. The workers read a
// job's name when they run it; the ring's kernel copies it at submission.
TEST_F(ReadAhead, TheNextBatchOfAListingIsReadOnlyOnceTheReadAheadEnded) {
    mkdir("folder", 0755);
    for (int n = 0; n < 3000; n++)
        close(creat(("folder/f" + std::to_string(10000 + n)).c_str(), 0644));
    in_own_process([&] {
        use(threads);
        posix_test_hooks.fetch_result = noting_fetches_while_read_over;
        posix_calls.getdents64 = slow_listing;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA("folder\\*.*", &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        int listed = 1;
        while (FindNextFileA(search, &found))
            listed++;
        FindClose(search);
        EXPECT_EQ(listed, 3002);
        EXPECT_EQ(fetched_while_read_over, 0)
            << "jobs of a batch ran while the next batch was read over their names";
    });
}

} // namespace

// The ways a folder below the root is resolved: openat2, or name by name
// where the kernel or a filter refuses it.
enum Resolver { by_openat2, by_names };

int refuse_openat2(int, const char*, open_how*, size_t) {
    errno = ENOSYS;
    return -1;
}

// The swap of t/d for a link out of the tree, made just before the how-
// manieth lookup that starts at d: its identity's stat, its search's open,
// then the open of d on the way to its subfolder e, for e's identity and
// for e's search. Whoever may write in t can make it at any such moment.
int lookups_of_d;
int swap_at_lookup;
const char* swapped_target;

void swap_before_lookup_of_d(const char* path) {
    if (strcmp(path, "d") != 0 && strncmp(path, "d/", 2) != 0)
        return;
    if (++lookups_of_d != swap_at_lookup)
        return;
    EXPECT_EQ(rename("t/d", "d-moved"), 0);
    EXPECT_EQ(symlink(swapped_target, "t/d"), 0);
}

int swapping_fstatat(int directory, const char* path, struct stat* status, int flags) {
    swap_before_lookup_of_d(path);
    return production_calls.fstatat(directory, path, status, flags);
}

int swapping_openat(int directory, const char* path, int flags) {
    swap_before_lookup_of_d(path);
    return production_calls.openat(directory, path, flags);
}

int swapping_openat2(int directory, const char* path, open_how* how, size_t size) {
    swap_before_lookup_of_d(path);
    return production_calls.openat2(directory, path, how, size);
}

// Every descriptor the layer opened that leads out of the tree.
std::atomic<int> opened_outside;
ino_t outside_folder;

void count_if_outside(int fd) {
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && status.st_ino == outside_folder)
        opened_outside++;
}

int watched_swapping_openat(int directory, const char* path, int flags) {
    int fd = swapping_openat(directory, path, flags);
    count_if_outside(fd);
    return fd;
}

int watched_swapping_openat2(int directory, const char* path, open_how* how, size_t size) {
    int fd = swapping_openat2(directory, path, how, size);
    count_if_outside(fd);
    return fd;
}

// The scanner's report of a walk of root, from its output. The test's own
// output is put back after the walk, so that the failures found are shown.
std::string walk_report(const char* root) {
    fflush(stdout);
    int own_output = dup(1);
    int output = open("report", O_RDWR | O_CREAT | O_TRUNC, 0644);
    int input = open("/dev/null", O_RDONLY);
    EXPECT_TRUE(dup2(input, 0) == 0 && dup2(output, 1) == 1);
    console_init();
    walk_tree(root);
    report_flush();
    EXPECT_EQ(dup2(own_output, 1), 1);
    std::string report(1 << 16, '\0');
    ssize_t got = pread(output, &report[0], report.size(), 0);
    return report.substr(0, got < 0 ? 0 : (size_t)got);
}

// The lines of a report, sorted. A folder lists its names in an order of
// its file system's own (by a hash of each name on ext4, the newest first on
// a tmpfs), which the walk keeps: the lines of two folders may come in
// either order of the two.
std::vector<std::string> sorted_lines(const std::string& report) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < report.size(); at = end + 2) {
        end = report.find("\r\n", at);
        if (end == std::string::npos)
            end = report.size();
        lines.push_back(report.substr(at, end - at));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A folder that the walk listed is swapped for a link out of the tree at
// the exact moment of each lookup that reaches it: the walk never leaves the
// tree, and whatever it had not yet reached of that folder is passed over
// in silence, as a listed link is; so is a link to a folder of the tree,
// which would walk that folder twice.
TEST_F(ReadAhead, AFolderSwappedForALinkNeverLeadsTheWalkOut) {
    struct Case {
        const char* moment;
        int lookup;
        const char* target;
        const char* report;
    } cases[] = {
        {"before its identity", 1, "../outside", "t\\a\\f - ok\r\n"},
        {"before its search", 2, "../outside", "t\\a\\f - ok\r\n"},
        {"before its search, to a folder of the tree", 2, "a", "t\\a\\f - ok\r\n"},
        {"on the way to its subfolder's identity", 3, "../outside",
         "t\\a\\f - ok\r\nt\\d\\g - ok\r\n"},
        {"on the way to its subfolder's search", 4, "../outside",
         "t\\a\\f - ok\r\nt\\d\\g - ok\r\n"},
    };
    lay_files("outside", 1, 200);
    lay_files("outside/e", 1, 200);
    struct stat status;
    ASSERT_EQ(stat("outside", &status), 0);
    outside_folder = status.st_ino;
    for (Engine engine : {ring, threads, plain}) {
        for (Resolver resolver : {by_openat2, by_names}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.moment) + ", " +
                             engine_name(testing::TestParamInfo<Engine>(engine, 0)) +
                             (resolver == by_names ? ", name by name" : ", openat2"));
                ASSERT_EQ(system("rm -rf t d-moved && mkdir -p t/a t/d/e && echo x > t/a/f && "
                                 "echo x > t/d/g && echo x > t/d/e/h"),
                          0);
                in_own_process([&] {
                    use(engine);
                    posix_calls.fstatat = swapping_fstatat;
                    posix_calls.openat = watched_swapping_openat;
                    posix_calls.openat2 =
                        resolver == by_names ? refuse_openat2 : watched_swapping_openat2;
                    posix_test_hooks.fetch_result = watched_fetch_result;
                    swap_at_lookup = c.lookup;
                    swapped_target = c.target;
                    std::string report = walk_report("t");
                    EXPECT_EQ(lookups_of_d >= c.lookup, true) << "no swap was made";
                    EXPECT_EQ(sorted_lines(report), sorted_lines(c.report)) << report;
                    EXPECT_EQ(opened_outside, 0);
                });
            }
        }
    }
}

// The error that openat2 gives at the first lookup below the root; every
// later one is the kernel's own.
int first_openat2_error;
int openat2_asked;

int openat2_refused_once(int directory, const char* path, open_how* how, size_t size) {
    if (openat2_asked++ == 0) {
        errno = first_openat2_error;
        return -1;
    }
    return production_calls.openat2(directory, path, how, size);
}

// An openat2 refused for good is asked no more in the run, and one refused
// for a race is asked again at the next lookup; either way the folder is
// opened name by name.
TEST_F(ReadAhead, Openat2RefusedForGoodIsAskedNoMoreAndRacedIsAskedAgain) {
    struct Case {
        const char* cause;
        int error;
        bool asked_again;
    } cases[] = {
        {"a kernel without it", ENOSYS, false},
        {"an older container profile", EPERM, false},
        {"a rename or a mount elsewhere during the lookup", EAGAIN, true},
    };
    // The first lookup is the search of t for its files.
    ASSERT_EQ(system("mkdir -p t/a/b && echo x > t/e && echo x > t/a/f && echo x > t/a/b/g"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        in_own_process([&] {
            use(plain);
            first_openat2_error = c.error;
            posix_calls.openat2 = openat2_refused_once;
            EXPECT_EQ(walk_report("t"), "t\\e - ok\r\nt\\a\\f - ok\r\nt\\a\\b\\g - ok\r\n");
            EXPECT_EQ(openat2_asked > 1, c.asked_again)
                << "openat2 was asked " << openat2_asked << " times";
        });
    }
}

// What a linked file leads to is swapped for a FIFO
// after the listing found a regular file there and before the file is
// opened: the FIFO is never opened, on any path, and the file is "error
// opening".
TEST_F(ReadAhead, ALinkedFileTurnedToAFifoIsNeverOpened) {
    lay_files("t", 1, 200);
    lay_files("outside", 1, 200);
    ASSERT_EQ(symlink("../outside/f10000", "t/link"), 0);
    for (Engine engine : {ring, threads, plain}) {
        SCOPED_TRACE(engine_name(testing::TestParamInfo<Engine>(engine, 0)));
        unlink("outside/f10000");
        lay_files("outside", 1, 200);
        ASSERT_EQ(mkfifo("fifo", 0644), 0);
        in_own_process([&] {
            use(engine);
            posix_calls.fstatat = [](int directory, const char* path, struct stat* status,
                                     int flags) {
                int done = production_calls.fstatat(directory, path, status, flags);
                if (strcmp(path, "link") == 0 && flags == 0) {
                    EXPECT_EQ(rename("fifo", "outside/f10000"), 0);
                }
                return done;
            };
            posix_calls.openat = watched_openat;
            posix_test_hooks.fetch_result = watched_fetch_result;
            Scan got = scan("t");
            EXPECT_EQ(got["link"], "not opened");
            EXPECT_EQ(got["f10000"], window_of("t/f10000"));
            EXPECT_EQ(fifos_opened, 0);
        });
    }
}

int openat_without_proc(int directory, const char* path, int flags) {
    if (strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return production_calls.openat(directory, path, flags);
}

// A file reached through a link is opened through /proc/self/fd, which opens
// the very file that was found to be regular; where /proc is missing, only
// a name that is no link is opened, so the linked file is "not opened". A
// path opened outside a search, as sigtool opens its sample, names a file
// of no type known before, which is located first as a linked one is, and
// opens either way.
TEST_F(ReadAhead, WithoutProcAFileReachedThroughALinkIsNotOpened) {
    lay_files("t", 1, 200);
    ASSERT_EQ(symlink("f10000", "t/link"), 0);
    std::string window = window_of("t/f10000");
    for (bool proc : {true, false}) {
        SCOPED_TRACE(proc ? "with /proc" : "without /proc");
        in_own_process([&] {
            use(plain);
            if (!proc)
                posix_calls.openat = openat_without_proc;
            Scan got = scan("t");
            EXPECT_EQ(got["f10000"], window);
            EXPECT_EQ(got["link"], proc ? window : "not opened");
            EXPECT_EQ(read_window("t\\f10000"), window);
            EXPECT_EQ(read_window("t\\link"), proc ? window : "not opened");
        });
    }
}
