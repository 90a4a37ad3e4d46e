#include "scanner/literal_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string path;
    bool literal; // given in the literal form
};

class PathForWindows : public testing::TestWithParam<Case> {};

TEST_P(PathForWindows, LiteralOnlyWhereAPlainPathIsRewritten) {
    PathText literal;
    const char* path = GetParam().path.c_str();
    const char* given = path_for_windows(path, literal);
    if (GetParam().literal) {
        EXPECT_EQ(given, literal);
        EXPECT_EQ(std::string(given), "\\\\?\\" + GetParam().path);
    } else {
        EXPECT_EQ(given, path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PathForWindows,
    testing::Values(
        // Trailing dots and spaces, in the last name or in a folder's.
        Case{"d:\\av\\twin.vbs.", true}, Case{"d:\\av\\twin.vbs ", true},
        Case{"d:\\av\\sub.\\*.*", true}, Case{"d:\\av\\sub \\evil.vbs", true},
        Case{"d:\\av\\. .", true}, Case{"d:\\av\\a.b", false}, Case{"d:\\av\\ lead", false},
        // Device names in any case, with any extension, in any place.
        Case{"d:\\av\\nul", true}, Case{"d:\\av\\NUL.vbs", true}, Case{"d:\\av\\Aux.tar.gz", true},
        Case{"d:\\av\\con.vbs", true}, Case{"d:\\av\\prn", true}, Case{"d:\\av\\conin$", true},
        Case{"d:\\av\\CONOUT$.txt", true}, Case{"d:\\av\\clock$", true},
        Case{"d:\\av\\nul .txt", true}, Case{"d:\\av\\nul\\x.vbs", true},
        Case{"d:\\av\\com1.vbs", true}, Case{"d:\\av\\LPT9", true}, Case{"d:\\av\\com0", true},
        Case{"d:\\av\\lpt1.txt", true}, Case{"d:\\av\\com\xB9", true},
        Case{"d:\\av\\lpt\xC2\xB3.vbs", true},
        // Names that only begin or end like a device.
        Case{"d:\\av\\nully", false}, Case{"d:\\av\\anul", false}, Case{"d:\\av\\con_x.vbs", false},
        Case{"d:\\av\\com", false}, Case{"d:\\av\\com10", false}, Case{"d:\\av\\comx", false},
        Case{"d:\\av\\lpt\xC2\xB4", false}, Case{"d:\\av\\conin", false},
        // Names outside ASCII are passed as they are.
        Case{"d:\\av\\\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.vbs", false},
        Case{"d:\\av\\*.*", false}, Case{"d:\\Tolvaris\\_dev\\av", false},
        // Only a drive path has a literal form.
        Case{"vir\\nul.vbs", false}, Case{"d:nul", false}));

TEST(PathForWindows, PrefixCountsAgainstMaxPath) {
    PathText literal;
    // 255 characters take 259 with the prefix; one more does not fit.
    std::string fits = "d:\\" + std::string(251, 'x') + ".";
    ASSERT_EQ(fits.size(), 255u);
    EXPECT_EQ(std::string(path_for_windows(fits.c_str(), literal)), "\\\\?\\" + fits);
    std::string too_long = "d:\\" + std::string(252, 'x') + ".";
    EXPECT_EQ(path_for_windows(too_long.c_str(), literal), nullptr);
    // A path that needs no prefix keeps the whole of MAX_PATH.
    std::string plain = "d:\\" + std::string(256, 'x');
    EXPECT_EQ(path_for_windows(plain.c_str(), literal), plain.c_str());
}

} // namespace
