#include "core/console.h"
#include "scanner/scan_progress.h"
#include "scanner/walk_directory.h"
#include "tests/fake/fake_kernel32.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using fake::Call;

const char root[] = "d:\\av";

class WalkTree : public testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        console_init();
        start_progress();
        fake::add_directory(root);
    }

    void TearDown() override {
        EXPECT_EQ(fake::open_handles(), 0);
    }

    // Lays empty files, each reported "ok", below the root.
    static void lay_files(std::initializer_list<const char*> names) {
        for (const char* name : names)
            fake::add_file(std::string(root) + "\\" + name, "");
    }

    static void expect_report(std::initializer_list<const char*> names) {
        std::string report;
        for (const char* name : names)
            report += std::string(root) + "\\" + name + " - ok\r\n";
        walk_tree(root);
        EXPECT_EQ(fake::output(), report);
    }
};

// It is counted as missed, so that the person is told.
TEST_F(WalkTree, DirectoryWhoseSearchCannotStartIsPassedOver) {
    lay_files({"a.txt", "s1\\x", "s2\\y", "s3\\z"});
    fake::fail(Call::FindFirstFileA, "d:\\av\\s1\\*.*");
    fake::fail(Call::CreateFileA, "d:\\av\\s3");
    expect_report({"a.txt", "s2\\y"});
    EXPECT_EQ(missed_folders(), 2u);
    EXPECT_EQ(std::string(first_missed_folder()), "d:\\av\\s1");
}

// A folder whose search pattern would pass MAX_PATH is not entered: it is
// the one missed, named whole.
TEST_F(WalkTree, FoldersPastMaxPathAreCountedMissed) {
    const std::string path = std::string(root) + "\\" + std::string(250, 'x');
    fake::add_file(path + "\\f", "");
    walk_tree(root);
    EXPECT_EQ(fake::output(), "");
    EXPECT_EQ(missed_folders(), 1u);
    EXPECT_EQ(std::string(first_missed_folder()), path);
}

// The search ends where it failed, in both passes; the walk goes on with
// the next directory.
TEST_F(WalkTree, SearchThatFailsMidwayEndsThere) {
    lay_files({"a\\f1", "a\\f2", "a\\sub\\f3", "b\\g"});
    fake::fail(Call::FindNextFileA, "d:\\av\\a\\*.*", 2);
    expect_report({"a\\f1", "b\\g"});
}

// A directory the walk is inside is not entered again, whichever way leads
// back to it, such as a bind mount; a directory walked before, but not
// above, is.
TEST_F(WalkTree, LinksBackUpAreNotEnteredAndOthersAre) {
    lay_files({"f", "a\\g", "a\\b\\h"});
    fake::add_link("d:\\av\\a\\up", root);
    fake::add_link("d:\\av\\a\\b\\back", "d:\\av\\a");
    fake::add_link("d:\\av\\a\\b\\self", "d:\\av\\a\\b");
    fake::add_link("d:\\av\\z", "d:\\av\\a\\b");
    expect_report({"f", "a\\g", "a\\b\\h", "z\\h", "z\\back\\g"});
}

TEST_F(WalkTree, RootReachedThroughALinkIsKnownBelow) {
    fake::reset();
    console_init();
    fake::add_file("d:\\real\\f", "");
    fake::add_link(root, "d:\\real");
    fake::add_link("d:\\real\\again", "d:\\real");
    expect_report({"f"});
}

// A folder entry that is a reparse point is passed over wherever it leads:
// out of the tree, or to a folder that is walked anyway. The root may be one.
TEST_F(WalkTree, JunctionsBelowTheRootAreNotEntered) {
    fake::reset();
    console_init();
    fake::add_file("d:\\real\\f", "");
    fake::add_file("d:\\real\\next\\g", "");
    fake::add_file("d:\\outside\\h", "");
    fake::add_junction(root, "d:\\real");
    fake::add_junction("d:\\real\\a", "d:\\real\\next");
    fake::add_junction("d:\\real\\b", "d:\\real\\next");
    fake::add_junction("d:\\real\\out", "d:\\outside");
    expect_report({"f", "next\\g"});
}

// Anyone who may write in the tree may swap a folder for a junction to any
// other at any moment: after its listing, before the walk takes its
// identity, it is then opened as the junction it is, and passed over; once
// its identity is held, and while the walk is below it, Windows refuses the
// rename. The walk never leads out of the tree.
TEST_F(WalkTree, AFolderSwappedForAJunctionNeverLeadsOut) {
    struct Case {
        const char* name;
        Call call; // the call the swap comes just before
        const char* call_path;
        const char* swapped;
        std::initializer_list<const char*> report;
    } cases[] = {
        {"after its listing", Call::CreateFileA, "d:\\av\\d", "d:\\av\\d", {"a\\f"}},
        {"after its identity",
         Call::FindFirstFileA,
         "d:\\av\\d\\*.*",
         "d:\\av\\d",
         {"a\\f", "d\\g", "d\\e\\h"}},
        {"the folder above, while the walk is below it",
         Call::FindFirstFileA,
         "d:\\av\\d\\e\\*.*",
         "d:\\av\\d",
         {"a\\f", "d\\g", "d\\e\\h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        lay_files({"a\\f", "d\\g", "d\\e\\h"});
        fake::add_file("d:\\outside\\secret", "");
        fake::add_file("d:\\outside\\e\\secret", "");
        fake::swap_for_junction(c.call, c.call_path, c.swapped, "d:\\outside");
        expect_report(c.report);
    }
}

// Its handle is what keeps it in place while the walk is inside.
TEST_F(WalkTree, DirectoryOfUnknownIdentityIsPassedOver) {
    for (Call call : {Call::CreateFileA, Call::GetFileInformationByHandle}) {
        SCOPED_TRACE(static_cast<int>(call));
        SetUp();
        lay_files({"a\\g", "b\\h"});
        fake::fail(call, "d:\\av\\a");
        expect_report({"b\\h"});
    }
}

} // namespace
