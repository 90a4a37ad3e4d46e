/*
 * Checks how Windows paths become POSIX ones. A drive letter of either case maps to a lowercase
 * folder under SIGSCAN_DRIVES_DIR. "." and ".." are resolved without climbing above that folder,
 * '\' and '/' trade places, and a path with no drive stays relative. It also checks the
 * 259-character limit, the literal prefix form, the target that QueryDosDeviceA gives for a drive,
 * and the separator swap for names going back to Windows.
 */
#include "core/kernel32.h"
#include "platform/posix_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string drives = SIGSCAN_DRIVES_DIR;

// One mapping: the Windows path given and the POSIX text expected from it.
struct Case {
    std::string windows;
    std::string posix;
};

class MapPath : public testing::TestWithParam<Case> {};

// Each case must map successfully before its text is compared through the string conversion of
// PosixPath.
TEST_P(MapPath, MapsToPosix) {
    PosixPath posix;
    ASSERT_TRUE(map_path(GetParam().windows.c_str(), posix));
    EXPECT_EQ(std::string(posix), GetParam().posix);
}

// In "1:\\x" a digit is no drive letter, so the path stays relative, with only its separator
// turned to '/'.
INSTANTIATE_TEST_SUITE_P(
    Paths, MapPath,
    testing::Values(Case{"d:\\Tolvaris\\_dev\\av", drives + "/d/Tolvaris/_dev/av"},
                    Case{"D:\\Tolvaris", drives + "/d/Tolvaris"}, Case{"z:\\", drives + "/z"},
                    Case{"d:", drives + "/d"},
                    // A '/' in a Windows path is part of a POSIX name holding '\'.
                    Case{"d:\\av\\a/b.vbs", drives + "/d/av/a\\b.vbs"},
                    Case{"d:\\av\\.\\x\\\\y", drives + "/d/av/x/y"},
                    Case{"d:\\av\\sub\\..\\x", drives + "/d/av/x"},
                    // ".." stops at the drive's folder, however many there are.
                    Case{"d:\\..\\..\\etc\\passwd", drives + "/d/etc/passwd"},
                    Case{"d:\\av\\..\\..\\..\\x", drives + "/d/x"}, Case{"d:\\..", drives + "/d"},
                    // Names of three dots or more are names.
                    Case{"d:\\...\\x", drives + "/d/.../x"},
                    Case{"vir\\iloveyou.vbs", "vir/iloveyou.vbs"}, Case{"a/b", "a\\b"},
                    Case{"1:\\x", "1:/x"},
                    // The literal form maps as the plain one, and stays in its drive.
                    Case{"\\\\?\\d:\\av\\twin.vbs.", drives + "/d/av/twin.vbs."},
                    Case{"\\\\?\\D:\\av\\nul", drives + "/d/av/nul"},
                    Case{"\\\\?\\d:", drives + "/d"},
                    Case{"\\\\?\\d:\\..\\..\\etc", drives + "/d/etc"}));

TEST(MapPath, LengthLimit) {
    PosixPath posix;
    // "d:\\" is 3 characters and 256 more make 259, the longest accepted; one character more
    // fails, and so does an empty path.
    std::string longest = "d:\\" + std::string(256, 'x');
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_TRUE(map_path(longest.c_str(), posix));
    EXPECT_EQ(std::string(posix), drives + "/d/" + std::string(256, 'x'));
    EXPECT_FALSE(map_path((longest + "x").c_str(), posix));
    EXPECT_FALSE(map_path(std::string(300, 'y').c_str(), posix));
    EXPECT_FALSE(map_path("", posix));
}

TEST(MapPath, LiteralFormLengthLimitCountsThePrefix) {
    PosixPath posix;
    // The 4-character prefix, "d:\\" and 252 characters also make 259: the prefix counts toward
    // the limit, though the result drops it.
    std::string longest = "\\\\?\\d:\\" + std::string(252, 'x');
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_TRUE(map_path(longest.c_str(), posix));
    EXPECT_EQ(std::string(posix), drives + "/d/" + std::string(252, 'x'));
    EXPECT_FALSE(map_path((longest + "x").c_str(), posix));
}

TEST(MapPath, LiteralFormOfAnythingButADrivePathFails) {
    PosixPath posix;
    for (const char* path :
         {"\\\\?\\", "\\\\?\\vir\\x.vbs", "\\\\?\\UNC\\server\\share", "\\\\?\\1:\\x"})
        EXPECT_FALSE(map_path(path, posix)) << path;
}

// A drive's target is its folder, ending in a NUL and the list in another;
// anything but a drive "X:" is no device here.
TEST(QueryDosDevice, NamesTheDrivesFolder) {
    char target[PATH_MAX + 8];
    std::string folder = drives + "/d";
    for (const char* drive : {"d:", "D:"}) {
        // The count returned is the folder's length plus its two NULs.
        ASSERT_EQ(QueryDosDeviceA(drive, target, sizeof target), folder.size() + 2) << drive;
        EXPECT_EQ(std::string(target, folder.size() + 2), folder + std::string(2, '\0'));
    }
    // A buffer of the folder's length plus one holds one NUL but not the second, so the call gives
    // 0.
    EXPECT_EQ(QueryDosDeviceA("d:", target, (DWORD)folder.size() + 1), 0u);
    for (const char* device : {"d:\\", "d", "nul", "1:", ""})
        EXPECT_EQ(QueryDosDeviceA(device, target, sizeof target), 0u) << device;
}

TEST(MapNameToWindows, SwapsSeparators) {
    // The swap runs in place and is the reverse of map_path's.
    char name[] = "a\\b/c.vbs";
    map_name_to_windows(name);
    EXPECT_STREQ(name, "a/b\\c.vbs");
}

} // namespace
