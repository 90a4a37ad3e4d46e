#include "scanner/walk_directory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Case {
    const char* path;
    const char* pattern;
};

class MakeSearchPattern : public testing::TestWithParam<Case> {};

TEST_P(MakeSearchPattern, EndsInOneSeparatorAndWildcard) {
    WalkFrame frame{};
    std::strcpy(frame.path, GetParam().path);
    make_search_pattern(&frame);
    EXPECT_STREQ(frame.path, GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MakeSearchPattern,
    testing::Values(Case{"d:\\Tolvaris\\_dev\\av", "d:\\Tolvaris\\_dev\\av\\*.*"},
                    Case{"d:\\Tolvaris\\_dev\\av\\", "d:\\Tolvaris\\_dev\\av\\*.*"},
                    Case{"d:\\", "d:\\*.*"}, Case{"d:\\av\\*.*", "d:\\av\\*.*"},
                    Case{"d:\\av\\*", "d:\\av\\*"}));

} // namespace
