#include "core/printable.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Shown {
    const char* name;
    std::string text;
    int room;
    std::string shown;
};

void PrintTo(const Shown& s, std::ostream* out) {
    *out << s.name;
}

class Printable : public testing::TestWithParam<Shown> {};

// Names are UTF-8 on POSIX systems, whose GetACP says so.
TEST_P(Printable, ShowsEachControlAndEachStrayByteAsOneMark) {
    const Shown& s = GetParam();
    char out[64];
    int put = put_printable(out, s.room, s.text.data(), (int)s.text.size());
    EXPECT_EQ(std::string(out, (size_t)put), s.shown);
}

const Shown cases[] = {
    {"Plain", "a b.txt", 64, "a b.txt"},
    {"LowerControls", "a\x1b[2J\r\n\x7f", 64, "a?[2J???"},
    // U+009B, CSI in UTF-8, and the first and last of the range.
    {"UpperControls",
     "\xc2\x9b"
     "2J \xc2\x80\xc2\x9f",
     64, "?2J ??"},
    {"CharactersAround", "\xc2\xa0\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", 64,
     "\xc2\xa0\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"},
    // A lone 0x9B is CSI to a terminal that takes 8-bit controls.
    {"LoneContinuation",
     "\x9b"
     "2J",
     64, "?2J"},
    {"LeadWithoutContinuation",
     "\xc2"
     "A\xe2\x80",
     64, "?A??"},
    {"OverlongForms", "\xc0\x9b\xe0\x82\x9b", 64, "?????"},
    {"Surrogate", "\xed\xa0\x80", 64, "???"},
    {"PastTheLastCharacter", "\xf4\x90\x80\x80\xf5", 64, "?????"},
    // A character that does not fit is left out whole.
    {"RoomCutsBeforeACharacter", "ab\xc3\xa9", 3, "ab"},
    {"RoomTakesAMark", "ab\xc2\x9b", 3, "ab?"},
};

INSTANTIATE_TEST_SUITE_P(Names, Printable, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Shown>& info) { return info.param.name; });

} // namespace
