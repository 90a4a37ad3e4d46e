#include "core/console.h"
#include "core/status_line.h"
#include "tests/fake/fake_kernel32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using fake::Call;

struct Case {
    const char* name;
    void (*arrange)(); // what the platform does to the writes
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Console : public testing::TestWithParam<Case> {};

TEST_P(Console, WritesEachTextOnceInCallOrder) {
    fake::reset();
    console_init();
    GetParam().arrange();
    print_text("hello ");
    print_text("world");
    EXPECT_EQ(fake::output(), GetParam().expected);
}

const Case cases[] = {
    {"ConsoleTakesAll", [] {}, "hello world"},
    // As Windows does when standard output is a file or a pipe.
    {"ConsoleRefusesAndFileTakesAll", [] { fake::fail(Call::WriteConsoleA); }, "hello world"},
    // As a non-blocking pipe's write may: the rest goes in the next.
    {"FileTakesPartThenTheRest",
     [] {
         fake::fail(Call::WriteConsoleA);
         fake::cut_next_write(2, false);
     },
     "hello world"},
    // A console counts characters, which in a multibyte code page are fewer
    // than the bytes it showed: nothing is written again.
    {"ConsoleCountsFewer", [] { fake::cut_next_write(2, false); }, "heworld"},
};

INSTANTIATE_TEST_SUITE_P(Writes, Console, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A write that fails ends the run: how, and the line it leaves on standard
// error, which names the program by its module's file name.
struct Refusal {
    const char* name;
    void (*arrange)();
    int status;
    const char* line;
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.name;
}

const char cut[] = "scanner\\.exe: the output was cut short after ";

// A file or a pipe that takes the first two bytes, then fails with error.
void file_fails_after_two(DWORD error) {
    fake::fail(Call::WriteConsoleA);
    fake::cut_next_write(2);
    fake::fail_writes_with(error);
}

const Refusal refusals[] = {
    {"ReaderGone", [] { file_fails_after_two(ERROR_BROKEN_PIPE); }, 0, ""},
    {"ReaderClosing", [] { file_fails_after_two(ERROR_NO_DATA); }, 0, ""},
    // As Wine says of a pipe whose reader is gone.
    {"ReaderNotConnected", [] { file_fails_after_two(ERROR_PIPE_NOT_CONNECTED); }, 0, ""},
    {"DiskFull", [] { file_fails_after_two(ERROR_DISK_FULL); }, 1,
     "2 bytes: no space left on the device"},
    {"SizeLimit", [] { file_fails_after_two(ERROR_FILE_TOO_LARGE); }, 1,
     "2 bytes: the file reached its size limit"},
    {"NoKnownCause", [] { file_fails_after_two(1234); }, 1, "2 bytes: write error 1234"},
    // A host's own error number, which no Windows code names.
    {"HostsOwnNumber", [] { file_fails_after_two(APPLICATION_ERROR_BIT | 22); }, 1,
     "2 bytes: write error 22"},
    {"BothRefuse",
     [] {
         fake::fail(Call::WriteConsoleA);
         fake::fail(Call::WriteFile);
     },
     1, "0 bytes: standard output is not open for writing"},
    {"FileTakesNothing",
     [] {
         fake::fail(Call::WriteConsoleA);
         fake::cut_next_write(0, false);
     },
     1, "0 bytes: the output took no more bytes"},
    // A console that failed halfway is not given the text again through
    // WriteFile.
    {"ConsoleFailsHalfway",
     [] {
         fake::cut_next_write(2);
         fake::fail_writes_with(ERROR_IO_DEVICE);
     },
     1, "2 bytes: input/output error"},
};

class ConsoleRefused : public testing::TestWithParam<Refusal> {};

TEST_P(ConsoleRefused, EndsTheRunAsTheFailureSays) {
    const Refusal& refusal = GetParam();
    std::string line = *refusal.line ? std::string("^") + cut + refusal.line + "\n$" : "^$";
    EXPECT_EXIT(
        {
            fake::reset();
            console_init();
            refusal.arrange();
            print_text("hello ");
            print_text("world");
            console_exit();
        },
        testing::ExitedWithCode(refusal.status), line);
}

INSTANTIATE_TEST_SUITE_P(Writes, ConsoleRefused, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return info.param.name;
                         });

// A run with its report going to a file and a progress line drawn on the
// person's console.
void start_drawn() {
    fake::reset();
    fake::set_consoles(true, false);
    console_init();
    status_init();
    status_begin();
    status_put("7 files");
    status_draw("", 0);
}

// A progress line on the person's console is cleared before the run ends,
// so that the refusal line does not land on its row, nor the line stay on
// the screen once the run is over.
TEST(ConsoleRefused, ClearsTheProgressLineFirst) {
    EXPECT_EXIT(
        {
            start_drawn();
            fake::cut_next_write(2);
            fake::fail_writes_with(ERROR_IO_DEVICE);
            print_text("hello");
        },
        testing::ExitedWithCode(1),
        std::string("^\rscanner: 7 files\r {16}\r") + cut + "2 bytes: input/output error\n$");
}

// A process started without a standard output must not pass for one whose
// report was empty; one without a standard input is like any other.
TEST(ConsoleRefused, NoStandardOutput) {
    EXPECT_EXIT(
        {
            fake::reset();
            fake::remove_output();
            console_init();
            console_exit();
        },
        testing::ExitedWithCode(1),
        std::string("^") + cut + "0 bytes: standard output is not open for writing\n$");
}

// Ctrl-C ends the run at once, and leaves the person's console clean.
TEST(ConsoleControl, ClearsTheProgressLineAndEndsTheRun) {
    EXPECT_EXIT(
        {
            start_drawn();
            fake::press_control(CTRL_C_EVENT);
            print_text("never");
        },
        testing::ExitedWithCode((int)(STATUS_CONTROL_C_EXIT & 0xFF)),
        "^\rscanner: 7 files\r {16}\r$");
}

} // namespace
