#include "core/console.h"
#include "tests/fake/fake_kernel32.h"

#include <gtest/gtest.h>

#include <ostream>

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

// A write that stopped halfway is not repeated by either call: its rest is
// lost, and the next text goes out as usual.
const Case cases[] = {
    {"ConsoleTakesAll", [] {}, "hello world"},
    // As Windows does when standard output is a file or a pipe.
    {"ConsoleRefusesAndFileTakesAll", [] { fake::fail(Call::WriteConsoleA); }, "hello world"},
    {"ConsoleStopsHalfway", [] { fake::cut_next_write(2); }, "heworld"},
    {"ConsoleRefusesAndFileStopsHalfway",
     [] {
         fake::fail(Call::WriteConsoleA);
         fake::cut_next_write(2);
     },
     "heworld"},
    {"BothRefuse",
     [] {
         fake::fail(Call::WriteConsoleA);
         fake::fail(Call::WriteFile);
     },
     ""},
};

INSTANTIATE_TEST_SUITE_P(Writes, Console, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
