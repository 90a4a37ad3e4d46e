// The walk's identities of folders through the POSIX layer, with the stat
// that takes them replaced (each folder below the root is looked up by its
// name in its parent), so that two folders can be given identities
// that differ only where a real system makes them differ: inode numbers
// equal in their low 32 bits (XFS with inode64, NFS) or the same inode on two
// file systems (btrfs subvolumes, bind mounts).
#include "core/kernel32.h"
#include "platform/posix_calls.h"
#include "scanner/walk_directory.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

// What the stat of v/a and v/a/b answers; every other name is stat'ed as it
// is.
Identity outer, inner;
std::set<std::string> stated;

int stat_with_identities(int directory, const char* name, struct stat* status, int flags) {
    int done = fstatat(directory, name, status, flags);
    stated.insert(name);
    const Identity* given = strcmp(name, "a") == 0   ? &outer
                            : strcmp(name, "b") == 0 ? &inner
                                                     : nullptr;
    if (done == 0 && given != nullptr) {
        status->st_dev = given->device;
        status->st_ino = given->inode;
        // A folder's st_rdev is no device: zero on both.
        status->st_rdev = 0;
    }
    return done;
}

// v/a/b/c, named apart from the folders of the other tests, whose listing
// the layer may keep: b is entered exactly when c's identity is taken.
TEST(FolderIdentity, OnlyTheSameDeviceAndInodeMakeAnAncestor) {
    struct Case {
        const char* name;
        Identity outer, inner;
        bool entered;
    } cases[] = {
        {"the same folder", {0x801, 0x100000007}, {0x801, 0x100000007}, false},
        {"inodes equal in their low 32 bits", {0x801, 0x100000007}, {0x801, 0x200000007}, true},
        {"the same inode on two file systems", {0x801, 7}, {0x802, 7}, true},
        {"devices apart in their high half", {0x801, 7}, {0x100000801, 7}, true},
    };
    std::string folder = make_temp_folder("identity");
    ASSERT_NE(folder, "");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(system("mkdir -p v/a/b/c"), 0);
    const PosixCalls production_calls = posix_calls;
    posix_calls.fstatat = stat_with_identities;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outer = c.outer;
        inner = c.inner;
        stated.clear();
        walk_tree("v");
        EXPECT_TRUE(stated.count("b"));
        EXPECT_EQ(stated.count("c"), c.entered ? 1u : 0u);
    }
    posix_calls = production_calls;
    ASSERT_EQ(system(("rm -rf " + folder).c_str()), 0);
}

// FILE_FLAG_OPEN_REPARSE_POINT takes a link itself, as Windows takes a
// junction: whether the path is looked up whole or below a held folder.
TEST(FolderIdentity, ALinkOpenedAsAReparsePointIsOne) {
    std::string folder = make_temp_folder("identity");
    ASSERT_NE(folder, "");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(system("mkdir -p w/real && ln -s real w/link"), 0);
    struct Case {
        const char* path;
        DWORD flags;
        DWORD attributes;
    } cases[] = {
        {"w\\link", FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT},
        {"w\\link", 0, FILE_ATTRIBUTE_DIRECTORY},
        {"w\\real", FILE_FLAG_OPEN_REPARSE_POINT, FILE_ATTRIBUTE_DIRECTORY},
    };
    for (bool below_held : {false, true}) {
        HANDLE held = below_held ? CreateFileA("w", 0, 0, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                                 : nullptr;
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (below_held ? ", below w held" : ""));
            HANDLE identity = CreateFileA(c.path, 0, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | c.flags, nullptr);
            ASSERT_NE(identity, INVALID_HANDLE_VALUE);
            BY_HANDLE_FILE_INFORMATION information;
            ASSERT_TRUE(GetFileInformationByHandle(identity, &information));
            EXPECT_EQ(information.dwFileAttributes, c.attributes);
            CloseHandle(identity);
        }
        if (held != nullptr)
            CloseHandle(held);
    }
    ASSERT_EQ(system(("rm -rf " + folder).c_str()), 0);
}

} // namespace
