#include "core/console.h"
#include "scanner/check_file.h"
#include "tests/fake/fake_kernel32.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using fake::Call;

const char file_path[] = "d:\\av\\f";

struct Case {
    const char* name;
    void (*arrange)(); // lays d:\av\f and sets the platform's failures
    const char* verdict;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class CheckFile : public testing::TestWithParam<Case> {};

TEST_P(CheckFile, PrintsTheVerdictAndClosesTheFile) {
    fake::reset();
    console_init();
    fake::add_directory("d:\\av");
    GetParam().arrange();
    PathText path;
    FileVerdict verdict = check_file(path, "f", "d:\\av\\*.*");
    EXPECT_EQ(fake::output(), std::string(file_path) + " - " + GetParam().verdict + "\r\n");
    // What the closing line counts is what the line says.
    EXPECT_EQ(verdict, std::string(GetParam().verdict) == "ok" ? file_ok : file_unopened);
    EXPECT_EQ(fake::open_handles(), 0);
}

// A window of zeros matches no row of the table.
const std::string window_file(150, '\0');

const Case cases[] = {
    {"Clean", [] { fake::add_file(file_path, window_file); }, "ok"},
    {"Missing", [] {}, "error opening"},
    {"OpenFails",
     [] {
         fake::add_file(file_path, window_file);
         fake::fail(Call::CreateFileA, file_path);
     },
     "error opening"},
    // Nothing was read, so the buffer holds the last file's window.
    {"ReadFails",
     [] {
         fake::add_file(file_path, window_file);
         fake::fail(Call::ReadFile, file_path);
     },
     "error opening"},
    {"ReadComesBackShort", [] { fake::add_file(file_path, window_file.substr(0, 149), 150); },
     "error opening"},
    // Too short to have a window, so never read.
    {"ShortFileIsNotRead",
     [] {
         fake::add_file(file_path, window_file.substr(0, 149));
         fake::fail(Call::ReadFile, file_path);
     },
     "ok"},
};

INSTANTIATE_TEST_SUITE_P(Failures, CheckFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
