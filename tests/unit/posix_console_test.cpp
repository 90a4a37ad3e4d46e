// The report's way out under what a real output does now and then: a write
// that comes back short, one that is refused for now (EAGAIN) or interrupted
// (EINTR), a wait for room that is interrupted, a kernel that refuses a
// write that cannot wait, and a pipe that cannot be opened anew. On every
// kind of standard output each byte handed over must arrive exactly once,
// whether the run ends through ExitProcess or by a signal whose handler
// writes out the rest: a short write counted wrongly loses bytes, or writes
// the same ones again, for ever. Each case prints a report in a child
// process, since the console takes the kind of output once per process and
// its end is the process's end.
#include "core/console.h"
#include "platform/posix_calls.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

const PosixCalls production_calls = posix_calls;

int writes;
int polls;

// What a fault lets through of one write of count bytes: a count, or -1
// with errno set. The same fault meets each way the report goes out: write,
// RWF_NOWAIT to a pipe and MSG_DONTWAIT to a socket.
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

// What a case changes; null calls and false refusals stay as they are.
struct Fault {
    const char* name;
    ssize_t (*cut)(size_t count);
    decltype(PosixCalls::poll) poll;
    decltype(PosixCalls::ppoll) ppoll;
    // As a kernel before 6.4 answers for a pipe, and any for a FIFO.
    bool refuses_nowait;
    // As where /proc is missing, or the pipe is another user's.
    bool refuses_reopening;
};

const Fault faults[] = {
    {"writes come back short", short_write, nullptr, nullptr, false, false},
    {"writes are refused for now", refused_write, nullptr, nullptr, false, false},
    {"writes are interrupted", interrupted_write, nullptr, nullptr, false, false},
    {"waits for room are interrupted", refused_write, interrupted_poll, interrupted_ppoll, false,
     false},
    {"RWF_NOWAIT is refused, writes are refused for now or come back short", refused_or_short_write,
     nullptr, nullptr, true, false},
    {"RWF_NOWAIT and the pipe's opening anew are refused, writes come back short", short_write,
     nullptr, nullptr, true, true},
};

// The case's fault, in the child that prints.
const Fault* fault_now;

ssize_t faulty_write(int fd, const void* bytes, size_t count) {
    ssize_t let_through = fault_now->cut(count);
    return let_through < 0 ? -1 : production_calls.write(fd, bytes, (size_t)let_through);
}

// The report hands over one piece at a time.
ssize_t faulty_pwritev2(int fd, const iovec* pieces, int count, off_t offset, int flags) {
    if (fault_now->refuses_nowait && (flags & RWF_NOWAIT) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    EXPECT_EQ(count, 1);
    ssize_t let_through = fault_now->cut(pieces[0].iov_len);
    iovec piece = {pieces[0].iov_base, (size_t)let_through};
    return let_through < 0 ? -1 : production_calls.pwritev2(fd, &piece, 1, offset, flags);
}

ssize_t faulty_send(int fd, const void* bytes, size_t count, int flags) {
    ssize_t let_through = fault_now->cut(count);
    return let_through < 0 ? -1 : production_calls.send(fd, bytes, (size_t)let_through, flags);
}

int refused_open(const char*, int) {
    errno = EACCES;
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
    posix_calls.pwritev2 = faulty_pwritev2;
    posix_calls.send = faulty_send;
    if (fault.refuses_reopening)
        posix_calls.open = refused_open;
    if (fault.poll != nullptr)
        posix_calls.poll = fault.poll;
    if (fault.ppoll != nullptr)
        posix_calls.ppoll = fault.ppoll;
    // The layer keeps a signal ignored at start ignored, and the test may
    // have inherited SIGTERM so.
    signal(SIGTERM, SIG_DFL);
    console_init();
    // Line by line, and the long piece whole.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at) + 1;
        write_console(text.data() + at, (DWORD)(end - at));
        at = end;
    }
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

// What the child printed to output of that kind, read while it runs.
std::string printed_to(Output kind, const Fault& fault, Ending ending, const std::string& text) {
    int reading = -1, writing = -1;
    if (kind == terminal) {
        reading = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_TRUE(reading >= 0 && grantpt(reading) == 0 && unlockpt(reading) == 0);
        writing = open(ptsname(reading), O_RDWR | O_NOCTTY);
        // The bytes as written, with no "\n" made "\r\n".
        termios mode;
        tcgetattr(writing, &mode);
        cfmakeraw(&mode);
        tcsetattr(writing, TCSANOW, &mode);
    } else if (kind == pipe_output || kind == socket_output) {
        int ends[2];
        EXPECT_EQ(kind == pipe_output ? pipe(ends) : socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        reading = ends[0];
        writing = ends[1];
    } else {
        char path[] = "/tmp/sigscan-console-XXXXXX";
        writing = mkstemp(path);
        reading = open(path, O_RDONLY);
        unlink(path);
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

} // namespace
