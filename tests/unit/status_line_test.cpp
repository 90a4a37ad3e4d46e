#include "core/status_line.h"
#include "scanner/scan_progress.h"
#include "tests/fake/fake_kernel32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A console standard error beside a standard output that is not one, as
// when the report goes to a file.
void start(SHORT width = 80, bool output_is_console = false) {
    fake::reset();
    fake::set_consoles(true, output_is_console, width);
    status_init();
}

void draw(const char* head, const std::string& tail) {
    status_begin();
    status_put(head);
    status_draw(tail.data(), (int)tail.size());
}

struct Drawing {
    const char* name;
    SHORT width;
    std::string tail;
    std::string shown;
};

void PrintTo(const Drawing& d, std::ostream* out) {
    *out << d.name;
}

class ProgressLine : public testing::TestWithParam<Drawing> {};

TEST_P(ProgressLine, FitsOneRowAndShowsTheEndOfItsTail) {
    start(GetParam().width);
    draw("1 files; ", GetParam().tail);
    EXPECT_EQ(fake::error_output(), "\r" + GetParam().shown);
}

const Drawing drawings[] = {
    {"Whole", 80, "d:\\a\\b", "scanner: 1 files; d:\\a\\b"},
    // The line stops a column short of the row's end, where a console
    // would wrap.
    {"TailCutFromTheLeft", 30, "d:\\Tolvaris\\_dev\\av\\deep\\folder",
     "scanner: 1 files; ...p\\folder"},
    {"NoRoomForTheTail", 21, "d:\\Tolvaris", "scanner: 1 files; "},
    {"HeadCut", 10, "d:\\x", "scanner: "},
    // A console that tells no width is taken as 80 columns wide.
    {"NoWidth", 0, std::string(100, 'x'), "scanner: 1 files; ..." + std::string(58, 'x')},
    // The cut falls inside "\xc3\xa9", which is left out whole.
    {"NoCharacterCutInTwo", 25, "d:\\x\xc3\xa9yz", "scanner: 1 files; ...yz"},
    // A Cyrillic name, whose every byte is above ASCII: the cut falls on the
    // first byte of "\xd0\xba", which is kept whole.
    {"NoCharacterLeftOutWhole", 26, "d:\\\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0",
     "scanner: 1 files; ...\xd0\xba\xd0\xb0"},
    {"ControlCharacters", 80, "d:\\a\x1b[2J\rb", "scanner: 1 files; d:\\a?[2J?b"},
};

INSTANTIATE_TEST_SUITE_P(Draw, ProgressLine, testing::ValuesIn(drawings),
                         [](const testing::TestParamInfo<Drawing>& info) {
                             return info.param.name;
                         });

TEST(ProgressLine, AShorterLineCoversTheLongerOneBeforeIt) {
    start();
    draw("123456 files", "");
    draw("7 files", "");
    EXPECT_EQ(fake::error_output(), "\rscanner: 123456 files\rscanner: 7 files     ");
}

TEST(ProgressLine, IsClearedBeforeAnyOtherLine) {
    start();
    draw("7 files", "");
    status_begin();
    status_put("done");
    status_end();
    status_clear();
    EXPECT_EQ(fake::error_output(),
              "\rscanner: 7 files" + ("\r" + std::string(16, ' ') + "\r") + "scanner: done\r\n");
}

TEST(ProgressLine, IsNotDrawnWhereTheReportGoesToTheConsole) {
    start(80, true);
    draw("7 files", "");
    status_clear();
    status_begin();
    status_put("done");
    status_end();
    EXPECT_EQ(fake::error_output(), "scanner: done\r\n");
}

TEST(StatusLine, NothingIsWrittenWhereStandardErrorIsNoConsole) {
    fake::reset();
    fake::set_consoles(false, false);
    status_init();
    draw("7 files", "d:\\x");
    status_begin();
    status_put("done");
    status_end();
    EXPECT_EQ(fake::error_output(), "");
}

const char pattern[] = "d:\\av\\sub\\*.*";

void count(int files, FileVerdict verdict = file_ok) {
    for (int n = 0; n < files; n++)
        count_file(pattern, verdict);
}

// The clock is read every 32 files, and a line drawn when a quarter of a
// second has passed since the last one, or since the start.
TEST(ScanProgress, RedrawsAtMostFourTimesASecond) {
    start();
    start_progress();
    fake::advance_clock(249);
    count(32);
    EXPECT_EQ(fake::error_output(), "");
    fake::advance_clock(51);
    count(31);
    EXPECT_EQ(fake::error_output(), "");
    count(1, file_infected);
    const std::string first = "\rscanner: 64 files examined, 1 infected; d:\\av\\sub";
    EXPECT_EQ(fake::error_output(), first);
    fake::advance_clock(249);
    count(32, file_unopened);
    EXPECT_EQ(fake::error_output(), first);
    fake::advance_clock(1);
    count(32);
    EXPECT_EQ(fake::error_output(),
              first + "\rscanner: 128 files examined, 1 infected; d:\\av\\sub");
}

struct Closing {
    DWORD milliseconds;
    const char* time;
};

class ClosingLine : public testing::TestWithParam<Closing> {};

TEST_P(ClosingLine, GivesTheCountsAndTheTime) {
    start();
    start_progress();
    count(3);
    count(2, file_unopened);
    count(1, file_infected);
    fake::advance_clock(GetParam().milliseconds);
    end_progress();
    EXPECT_EQ(fake::error_output(),
              std::string("scanner: 6 files examined, 1 infected, 2 could not be "
                          "opened, in ") +
                  GetParam().time + " s\r\n");
}

INSTANTIATE_TEST_SUITE_P(Times, ClosingLine,
                         testing::Values(Closing{0, "0.00"}, Closing{9, "0.00"},
                                         Closing{50, "0.05"}, Closing{1999, "1.99"},
                                         Closing{61230, "61.23"}));

TEST(ClosingLine, NothingWhereStandardErrorIsNoConsole) {
    fake::reset();
    status_init();
    start_progress();
    count(100);
    end_progress();
    EXPECT_EQ(fake::error_output(), "");
}

} // namespace
