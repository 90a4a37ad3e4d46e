#include "core/command_line.h"
#include "platform/posix_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Reading {
    const char* line;
    const char* program;
    bool has_arguments;
};

class ReadCommandLine : public testing::TestWithParam<Reading> {};

TEST_P(ReadCommandLine, FindsTheProgramAndWhetherArgumentsFollow) {
    ProgramName program = command_line_program(GetParam().line);
    EXPECT_EQ(std::string(program.text, (size_t)program.length), GetParam().program);
    EXPECT_EQ(command_line_has_arguments(GetParam().line), GetParam().has_arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadCommandLine,
    testing::Values(Reading{"scanner", "scanner", false}, Reading{"scanner  \t", "scanner", false},
                    Reading{"scanner x", "scanner", true},
                    Reading{"C:\\bin\\scanner.exe", "scanner", false},
                    Reading{"C:\\bin\\SCANNER.EXE", "SCANNER", false},
                    Reading{"/usr/bin/sigscan-scanner ~/Downloads", "sigscan-scanner", true},
                    // The program's path ends at its closing quote, blanks and
                    // all, and an argument may follow the quote at once.
                    Reading{"\"C:\\my tools\\scanner.exe\"", "scanner", false},
                    Reading{"\"C:\\my tools\\scanner.exe\" ", "scanner", false},
                    Reading{"\"C:\\my tools\\scanner.exe\" \"\"", "scanner", true},
                    Reading{"\"C:\\my tools\\scanner.exe\"x", "scanner", true},
                    Reading{"\"C:\\my tools\\scanner", "scanner", false},
                    // A name that is only the ending keeps it.
                    Reading{".exe", ".exe", false}, Reading{"", "", false}));

struct Joining {
    std::vector<const char*> argv;
    const char* line;
};

class JoinArgv : public testing::TestWithParam<Joining> {};

// Windows splits the line again into the same words: the C runtime's rules,
// in posix_command_line.cpp.
TEST_P(JoinArgv, QuotesEachWordAsWindowsSplitsIt) {
    std::vector<const char*> argv = GetParam().argv;
    argv.push_back(nullptr);
    take_command_line((int)argv.size() - 1, const_cast<char**>(argv.data()), "fallback");
    EXPECT_EQ(std::string(GetCommandLineA()), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Argv, JoinArgv,
    testing::Values(Joining{{"/bin/scanner"}, "/bin/scanner"},
                    Joining{{"scanner", "a", "b"}, "scanner a b"},
                    Joining{{"/my tools/scanner", "b c"}, "\"/my tools/scanner\" \"b c\""},
                    Joining{{"scanner", ""}, "scanner \"\""},
                    Joining{{"scanner", "a\\b"}, "scanner a\\b"},
                    Joining{{"scanner", "say \"hi\""}, "scanner \"say \\\"hi\\\"\""},
                    Joining{{"scanner", "a\\\"b"}, "scanner \"a\\\\\\\"b\""},
                    Joining{{"scanner", "end\\ "}, "scanner \"end\\ \""},
                    Joining{{"scanner", "dir\\ x\\"}, "scanner \"dir\\ x\\\\\""},
                    Joining{{"scan\"ner"}, "scanner"}, Joining{{}, "fallback"}));

TEST(JoinArgv, CutsAfterTheLastWholeArgumentThatFits) {
    std::string long_word(20000, 'x');
    const char* argv[] = {"scanner", "a", long_word.c_str(), long_word.c_str(), "b", nullptr};
    take_command_line(5, const_cast<char**>(argv), "fallback");
    EXPECT_EQ(std::string(GetCommandLineA()), "scanner a " + long_word);
}

} // namespace
