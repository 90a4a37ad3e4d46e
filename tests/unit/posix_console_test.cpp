// The report's way out under what a real output does now and then: a write
// that comes back short, one that is refused for now (EAGAIN) or interrupted
// (EINTR), a wait for room that is interrupted, a system that gives no timer
// to cut a write short; and under what ends it: a write refused for good, or
// a reader gone. On every kind of standard output each byte handed over must
// arrive exactly once, whether the run ends through ExitProcess or by a
// signal whose handler writes out the rest: a short write counted wrongly
// loses bytes, or writes the same ones again, for ever. A write refused for
// good must end the run at once, with the count of what went out exact. Each
// case prints a report in a child process, since the console takes the kind
// of output once per process and its end is the process's end.
#include "core/console.h"
#include "platform/posix_calls.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

const PosixCalls production_calls = posix_calls;

int writes;
int polls;

// What a fault lets through of one write of count bytes: a count, or -1
// with errno set.
ssize_t short_write(size_t count) {
    return (ssize_t)(count > 1 ? count / 2 : count);
}

// Two writes of every three fail before writing a byte: the console's
// second try through WriteFile is no way round them.
ssize_t failing_write(int error, size_t count) {
    if (++writes % 3 != 0) {
        errno = error;
        return -1;
    }
    return (ssize_t)count;
}

// As a pipe does after poll promised room that another writer then took.
ssize_t refused_write(size_t count) {
    return failing_write(EAGAIN, count);
}

// Each write that the one above lets through comes back short.
ssize_t refused_or_short_write(size_t count) {
    ssize_t let_through = refused_write(count);
    return let_through > 1 ? let_through / 2 : let_through;
}

ssize_t interrupted_write(size_t count) {
    return failing_write(EINTR, count);
}

// Two waits of every three are interrupted, as the writes above fail.
int interrupted_poll(pollfd* fds, nfds_t count, int timeout) {
    if (++polls % 3 != 0) {
        errno = EINTR;
        return -1;
    }
    return production_calls.poll(fds, count, timeout);
}

int interrupted_ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (++polls % 3 != 0) {
        errno = EINTR;
        return -1;
    }
    return production_calls.ppoll(fds, count, timeout, mask);
}

// As ppoll does for want of memory: the report must still arrive, and the
// write after it is cut short as ever.
int failing_ppoll(pollfd*, nfds_t, const timespec*, const sigset_t*) {
    errno = ENOMEM;
    return -1;
}

// What a case changes; null calls and false refusals stay as they are.
struct Fault {
    const char* name;
    ssize_t (*cut)(size_t count);
    decltype(PosixCalls::poll) poll;
    decltype(PosixCalls::ppoll) ppoll;
    // As where the signals pending are at their limit, or a sandbox
    // refuses timers.
    bool refuses_timer;
    decltype(PosixCalls::timer_settime) timer_settime;
};

const Fault faults[] = {
    {"writes come back short", short_write, nullptr, nullptr, false, nullptr},
    {"writes are refused for now", refused_write, nullptr, nullptr, false, nullptr},
    {"writes are interrupted", interrupted_write, nullptr, nullptr, false, nullptr},
    {"waits for room are interrupted", refused_write, interrupted_poll, interrupted_ppoll, false,
     nullptr},
    {"waits for room fail, writes are refused for now", refused_write, nullptr, failing_ppoll,
     false, nullptr},
    {"no timer, writes are refused for now or come back short", refused_or_short_write, nullptr,
     nullptr, true, nullptr},
};

// The case's fault, in the child that prints.
const Fault* fault_now;

ssize_t faulty_write(int fd, const void* bytes, size_t count) {
    ssize_t let_through = fault_now->cut(count);
    return let_through < 0 ? -1 : production_calls.write(fd, bytes, (size_t)let_through);
}

int refused_timer(clockid_t, sigevent*, timer_t*) {
    errno = EAGAIN;
    return -1;
}

// Report lines whose bytes differ from line to line, so that a piece lost
// or written twice shows, and one piece larger than the file or pipe's
// block, which goes out in blocks of its own.
std::string report() {
    std::string text;
    for (int n = 0; n < 4000; n++) {
        if (n == 2000)
            for (int at = 0; at < 100000; at++)
                text += (char)('a' + at % 23);
        text += "d:\\Tolvaris\\_dev\\av\\f" + std::to_string(n) + " - ok\r\n";
    }
    return text;
}

// Line by line, and the long piece whole.
void print_lines(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at) + 1;
        write_console(text.data() + at, (DWORD)(end - at));
        at = end;
    }
}

// How the child's run ends once the report is handed over: as the programs
// end, or by SIGTERM, which leaves part of it for the signal's handler.
enum Ending { exit_process, terminated };

// In the child: prints report with output as standard output and the
// fault's calls in place, then ends as ending says.
[[noreturn]] void print_report(int output, const Fault& fault, Ending ending,
                               const std::string& text) {
    // A fault that makes the console write for ever would hold the test,
    // and fill a file: the file's writes end at twice the report, and the
    // parent stops reading the others there.
    alarm(20);
    struct rlimit most = {2 * text.size(), 2 * text.size()};
    setrlimit(RLIMIT_FSIZE, &most);
    dup2(output, 1);
    close(output);
    int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    fault_now = &fault;
    posix_calls.write = faulty_write;
    if (fault.refuses_timer)
        posix_calls.timer_create = refused_timer;
    if (fault.timer_settime != nullptr)
        posix_calls.timer_settime = fault.timer_settime;
    if (fault.poll != nullptr)
        posix_calls.poll = fault.poll;
    if (fault.ppoll != nullptr)
        posix_calls.ppoll = fault.ppoll;
    // The layer keeps a signal ignored at start ignored, and the test may
    // have inherited SIGTERM so.
    signal(SIGTERM, SIG_DFL);
    console_init();
    print_lines(text);
    if (ending == terminated)
        raise(SIGTERM);
    ExitProcess(0);
}

// What fd gives until its end, or until more than most bytes came.
std::string read_all(int fd, size_t most) {
    std::string got;
    char buffer[65536];
    while (got.size() <= most) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // A terminal's reading side gets EIO once the child has ended.
        if (count <= 0)
            break;
        got.append(buffer, (size_t)count);
    }
    return got;
}

enum Output { terminal, pipe_output, socket_output, file_output };

// A terminal that passes the bytes as written, with no "\n" made "\r\n":
// its reading and writing sides.
void open_terminal(int* reading, int* writing) {
    *reading = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_TRUE(*reading >= 0 && grantpt(*reading) == 0 && unlockpt(*reading) == 0);
    *writing = open(ptsname(*reading), O_RDWR | O_NOCTTY);
    termios mode;
    tcgetattr(*writing, &mode);
    cfmakeraw(&mode);
    tcsetattr(*writing, TCSANOW, &mode);
}

// What the child printed to output of that kind, read while it runs.
std::string printed_to(Output kind, const Fault& fault, Ending ending, const std::string& text) {
    int reading = -1, writing = -1;
    if (kind == terminal) {
        open_terminal(&reading, &writing);
    } else if (kind == pipe_output || kind == socket_output) {
        int ends[2];
        EXPECT_EQ(kind == pipe_output ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        reading = ends[0];
        writing = ends[1];
    } else {
        std::string folder = make_temp_folder("console");
        std::string path = folder + "/report";
        writing = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        reading = open(path.c_str(), O_RDONLY);
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    EXPECT_GE(writing, 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(reading);
        print_report(writing, fault, ending, text);
    }
    close(writing);
    std::string got;
    size_t most = 2 * text.size();
    if (kind != file_output) {
        got = read_all(reading, most);
        // It writes for ever.
        if (got.size() > most)
            kill(child, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (ending == exit_process)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    else
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    if (kind == file_output)
        got = read_all(reading, most);
    close(reading);
    return got;
}

// Where got first differs from expected, as a message short enough to read.
std::string difference(const std::string& got, const std::string& expected) {
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        at++;
    if (at == got.size() && at == expected.size())
        return "";
    return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(expected.size()) +
           ", the first different at byte " + std::to_string(at);
}

class ConsoleOutput : public testing::TestWithParam<Output> {};

INSTANTIATE_TEST_SUITE_P(, ConsoleOutput,
                         testing::Values(terminal, pipe_output, socket_output, file_output),
                         [](const testing::TestParamInfo<Output>& output) {
                             return output.param == terminal        ? "Terminal"
                                    : output.param == pipe_output   ? "Pipe"
                                    : output.param == socket_output ? "Socket"
                                                                    : "File";
                         });

TEST_P(ConsoleOutput, EachByteArrivesOnceWhateverTheWritesDo) {
    const std::string text = report();
    for (const Fault& fault : faults) {
        for (Ending ending : {exit_process, terminated}) {
            SCOPED_TRACE(std::string(fault.name) +
                         (ending == exit_process ? ", then ExitProcess" : ", then SIGTERM"));
            EXPECT_EQ(difference(printed_to(GetParam(), fault, ending, text), text), "");
        }
    }
}

// A write refused for good: standard output takes the report up to passed
// bytes, then refuses every write with error. Standard error, where the run
// tells of it, is left alone.
struct Refusal {
    const char* name;
    int error;
    // How the run must end, and the line it must leave on standard error.
    int status;
    const char* line;
};

// Bytes that the output takes before it refuses; less than the report
// fills in blocks, so that a block's write is refused.
size_t passed = 100000;
// The report's block on POSIX: a text no longer is held whole until the end.
const size_t report_block = 65536;

const Refusal refusals[] = {
    {"a full disk", ENOSPC, 1,
     "sigscan: the output was cut short after 100000 bytes: no space left on the device\n"},
    {"a full quota", EDQUOT, 1,
     "sigscan: the output was cut short after 100000 bytes: the disk quota is used up\n"},
    {"the file size limit", EFBIG, 1,
     "sigscan: the output was cut short after 100000 bytes: the file reached its size limit\n"},
    {"a failing device", EIO, 1,
     "sigscan: the output was cut short after 100000 bytes: input/output error\n"},
    {"a sandbox that refuses writes", EACCES, 1,
     "sigscan: the output was cut short after 100000 bytes: writing was refused: permission "
     "denied\n"},
    {"a file sealed against writes", EPERM, 1,
     "sigscan: the output was cut short after 100000 bytes: writing was refused: permission "
     "denied\n"},
    {"a file open for direct I/O", EINVAL, 1,
     "sigscan: the output was cut short after 100000 bytes: the output takes no write of this "
     "size\n"},
    {"a datagram socket", EMSGSIZE, 1,
     "sigscan: the output was cut short after 100000 bytes: the output takes no message this "
     "long\n"},
    {"an error of no known cause", ENOTCONN, 1,
     "sigscan: the output was cut short after 100000 bytes: write error 107\n"},
    // Errors whose numbers are also Windows codes, of a broken pipe and of a
    // handle not open: each is still a write error of its own.
    {"an error numbered as a broken pipe", ETOOMANYREFS, 1,
     "sigscan: the output was cut short after 100000 bytes: write error 109\n"},
    {"a device gone", ENXIO, 1,
     "sigscan: the output was cut short after 100000 bytes: write error 6\n"},
    {"the reader gone", EPIPE, 0, ""},
    {"the reader gone from a socket", ECONNRESET, 0, ""},
};

const Refusal* refusal_now;
size_t passed_so_far;
// Set where no write may reach standard output: the child then ends by 8.
bool output_unwritten;

ssize_t refusing_write(int fd, const void* bytes, size_t count) {
    if (fd != 1)
        return production_calls.write(fd, bytes, count);
    if (output_unwritten)
        _exit(8);
    if (passed_so_far == passed) {
        errno = refusal_now->error;
        return -1;
    }
    if (count > passed - passed_so_far)
        count = passed - passed_so_far;
    ssize_t written_now = production_calls.write(fd, bytes, count);
    if (written_now > 0)
        passed_so_far += (size_t)written_now;
    return written_now;
}

struct Ended {
    int status;
    std::string output, error;
};

// How a child that prints text with output as standard output ends, and what
// it left on both outputs, read from reading (if any) as it runs. The child
// ends as the programs do, through console_exit, which must judge what the
// report still holds; a text longer than a block is refused before, and the
// child ends by 9 if the run goes on past the refusal.
Ended print_refused(int output, int reading, const std::string& text, bool refuses_timer = false) {
    int errors[2];
    EXPECT_EQ(pipe(errors), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        close(errors[0]);
        dup2(errors[1], 2);
        dup2(output, 1);
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        posix_calls.write = refusing_write;
        if (refuses_timer)
            posix_calls.timer_create = refused_timer;
        signal(SIGTERM, SIG_DFL);
        console_init();
        print_lines(text);
        if (text.size() > report_block)
            ExitProcess(9);
        console_exit();
    }
    close(errors[1]);
    close(output);
    Ended ended;
    if (reading >= 0)
        ended.output = read_all(reading, 2 * text.size());
    ended.error = read_all(errors[0], 4096);
    close(errors[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

// On a pipe, which gets the report in blocks, and on a terminal, which gets
// each piece at once; and where the report is shorter than a block, all of
// it held until the end, and refused then.
TEST(ReportRefused, EndsTheRunAtOnceAndTellsHowMuchWentOut) {
    const std::string whole = report();
    for (size_t text_size : {whole.size(), (size_t)50000}) {
        // Whole lines, as print_lines prints them.
        const std::string text = whole.substr(0, whole.rfind('\n', text_size - 1) + 1);
        passed = text_size > 50000 ? 100000 : 30000;
        for (Output kind : {pipe_output, terminal}) {
            for (const Refusal& refusal : refusals) {
                SCOPED_TRACE(std::string(refusal.name) + " on a " +
                             (kind == terminal ? "terminal" : "pipe") + ", " +
                             std::to_string(text_size) + " bytes");
                refusal_now = &refusal;
                passed_so_far = 0;
                int reading, writing;
                if (kind == terminal) {
                    open_terminal(&reading, &writing);
                } else {
                    int ends[2];
                    ASSERT_EQ(pipe(ends), 0);
                    reading = ends[0];
                    writing = ends[1];
                }
                Ended ended = print_refused(writing, reading, text);
                close(reading);
                std::string line = refusal.line;
                if (passed != 100000 && !line.empty())
                    line.replace(line.find("100000"), 6, std::to_string(passed));
                EXPECT_EQ(ended.status, refusal.status);
                EXPECT_EQ(ended.error, line);
                EXPECT_EQ(difference(ended.output, text.substr(0, passed)), "");
            }
        }
    }
    passed = 100000;
}

// A FIFO's read end, or a file open only for reading, as standard output:
// poll would never find room there, and without the timer the report waits
// for room before each write.
TEST(ReportRefused, AnOutputNotOpenForWritingEndsTheRunBeforeAnyWrite) {
    const std::string text = report();
    refusal_now = &refusals[0];
    output_unwritten = true;
    for (bool refuses_timer : {false, true}) {
        SCOPED_TRACE(refuses_timer ? "no timer" : "a timer");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        Ended ended = print_refused(ends[0], -1, text, refuses_timer);
        close(ends[1]);
        EXPECT_EQ(ended.status, 1);
        EXPECT_EQ(ended.error, "sigscan: the output was cut short after 0 bytes: standard output "
                               "is not open for writing\n");
    }
    output_unwritten = false;
}

// Reads count bytes from fd, then waits until its writer has filled it
// again, as far as it takes, and no more comes.
std::string stalled(int fd, size_t count) {
    std::string got(count, '\0');
    for (size_t at = 0; at < count;) {
        ssize_t now = read(fd, &got[at], count - at);
        if (now <= 0)
            break;
        at += (size_t)now;
    }
    int waiting = 0, before = -1;
    for (int tries = 0; tries < 500 && (waiting == 0 || waiting != before); tries++) {
        before = waiting;
        usleep(20000);
        ioctl(fd, FIONREAD, &waiting);
    }
    usleep(100000);
    return got;
}

// The timer's first expiry comes at once, before the write begins, as on a
// machine so busy that the writer waits that long for a processor.
int early_timer(timer_t timer, int flags, const itimerspec* value, itimerspec* old) {
    itimerspec early = *value;
    if (early.it_value.tv_sec != 0 || early.it_value.tv_nsec != 0)
        early.it_value = {0, 1};
    return production_calls.timer_settime(timer, flags, &early, old);
}

ssize_t whole_write(size_t count) {
    return (ssize_t)count;
}

const Fault timers[] = {
    {"", whole_write, nullptr, nullptr, false, nullptr},
    {", the timer's first expiry before the write", whole_write, nullptr, nullptr, false,
     early_timer},
    {", no timer", whole_write, nullptr, nullptr, true, nullptr},
};

// A reader that stalls with the pipe or socket full: SIGTERM must end the
// run at once, with what the reader took a prefix of the report. A write
// that waited for the reader with the signals blocked would hold the run
// until the child's alarm: one that no timer cuts short, or, where the
// system gives no timer, one that asks for more than poll promised. Half
// the alarm's time tells that from a run slowed by a busy machine.
TEST(StalledReader, ASignalEndsTheRunAtOnce) {
    constexpr double hung_seconds = 10.0;
    // More than a socket's buffers hold.
    std::string text;
    for (int n = 0; n < 8; n++)
        text += report();
    for (const Fault& timer : timers) {
        for (Output kind : {pipe_output, socket_output}) {
            SCOPED_TRACE(std::string(kind == pipe_output ? "a pipe" : "a socket") + timer.name);
            int ends[2];
            ASSERT_EQ(kind == pipe_output ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends),
                      0);
            fflush(nullptr);
            pid_t child = fork();
            if (child == 0) {
                close(ends[0]);
                print_report(ends[1], timer, exit_process, text);
            }
            close(ends[1]);
            // The child fills what the output holds; the reader takes a
            // little, less than a block, and stalls. Poll then finds room,
            // but not for a block.
            std::string got = stalled(ends[0], 0) + stalled(ends[0], 10000);
            timespec start, end;
            clock_gettime(CLOCK_MONOTONIC, &start);
            kill(child, SIGTERM);
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            clock_gettime(CLOCK_MONOTONIC, &end);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
            double seconds =
                (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
            EXPECT_LT(seconds, hung_seconds)
                << "the run went on after SIGTERM: its write waits for the reader";
            got += read_all(ends[0], 2 * text.size());
            close(ends[0]);
            EXPECT_GT(got.size(), 10000u);
            EXPECT_EQ(got, text.substr(0, got.size()));
        }
    }
}

// WriteConsoleA takes a terminal alone, as Windows takes a console alone:
// a file, a pipe or a socket is refused with nothing written, and the
// program's own policy, WriteFile after a refused WriteConsoleA, is what
// gets its bytes there.
TEST(ConsoleCalls, WriteConsoleATakesOnlyATerminal) {
    for (bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "terminal" : "pipe");
        int ends[2];
        if (on_terminal)
            open_terminal(&ends[0], &ends[1]);
        else
            ASSERT_EQ(pipe(ends), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], 1);
            HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
            DWORD written = 99;
            BOOL taken = WriteConsoleA(output, "c", 1, &written, nullptr);
            bool as_windows =
                on_terminal ? taken && written == 1
                            : !taken && written == 0 && GetLastError() == ERROR_INVALID_HANDLE;
            WriteFile(output, "f", 1, &written, nullptr);
            CloseHandle(output);
            _exit(as_windows ? 0 : 1);
        }
        close(ends[1]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        EXPECT_EQ(read_all(ends[0], 16), on_terminal ? "cf" : "f");
        close(ends[0]);
    }
}

} // namespace
