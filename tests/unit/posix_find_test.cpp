// Directory searches on a file system that reports no entry types, made by
// replacing the layer's getdents64 with one that blanks them.
#include "core/kernel32.h"
#include "platform/posix_calls.h"
#include "platform/posix_find.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

ssize_t getdents64_without_types(int fd, void* buffer, size_t size) {
    ssize_t got = getdents64(fd, buffer, size);
    for (ssize_t at = 0; at < got;) {
        dirent64* entry = (dirent64*)((char*)buffer + at);
        entry->d_type = DT_UNKNOWN;
        at += entry->d_reclen;
    }
    return got;
}

struct Seen {
    bool directory;
    bool opened;
};

class FindWithoutTypes : public testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_folder("find");
        ASSERT_NE(root, "");
        ASSERT_EQ(chdir(root.c_str()), 0);
        ASSERT_EQ(mkdir("t", 0755), 0);
        ASSERT_EQ(mkdir("t/sub", 0755), 0);
        int fd = open("t/file", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_EQ(symlink("sub", "t/to_sub"), 0);
        ASSERT_EQ(symlink("file", "t/to_file"), 0);
        ASSERT_EQ(mkfifo("t/fifo", 0644), 0);
        posix_calls.getdents64 = getdents64_without_types;
    }

    void TearDown() override {
        posix_calls.getdents64 = getdents64;
        for (const char* name : {"t/to_sub", "t/to_file", "t/fifo", "t/file"})
            unlink(name);
        rmdir("t/sub");
        rmdir("t");
        rmdir(root.c_str());
    }

    // Each entry of "t", both searches of it, as the walk makes them: the
    // files opened in the first, the folders seen in the second.
    std::map<std::string, Seen> walk_t() {
        std::map<std::string, Seen> seen;
        WIN32_FIND_DATAA found;
        for (int pass = 0; pass < 2; pass++) {
            HANDLE search = FindFirstFileA("t\\*.*", &found);
            EXPECT_NE(search, INVALID_HANDLE_VALUE);
            if (search == INVALID_HANDLE_VALUE)
                return seen;
            do {
                std::string name = found.cFileName;
                bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
                if (name[0] == '.')
                    continue;
                Seen& entry = seen[name + (pass == 0 ? "" : " (second search)")];
                entry.directory = directory;
                if (pass == 0 && !directory) {
                    HANDLE file = CreateFileA(("t\\" + name).c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
                    entry.opened = file != INVALID_HANDLE_VALUE;
                    if (entry.opened)
                        CloseHandle(file);
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        return seen;
    }

    std::string root;
};

TEST_F(FindWithoutTypes, EachEntryTakesTheTypeOfWhatItNames) {
    auto seen = walk_t();
    std::map<std::string, std::pair<bool, bool>> got;
    for (auto& [name, entry] : seen)
        got[name] = {entry.directory, entry.opened};
    std::map<std::string, std::pair<bool, bool>> expected = {
        {"sub", {true, false}},
        {"to_sub", {true, false}},
        {"file", {false, true}},
        {"to_file", {false, true}},
        {"fifo", {false, false}},
        {"sub (second search)", {true, false}},
        {"to_sub (second search)", {true, false}},
        {"file (second search)", {false, false}},
        {"to_file (second search)", {false, false}},
        {"fifo (second search)", {false, false}},
    };
    EXPECT_EQ(got, expected);
}

// A search closed before its last entry leaves types unresolved, and its
// directory closed: the next search of the same folder reads it anew
// rather than hand out what that one left.
TEST_F(FindWithoutTypes, ASearchClosedEarlyIsNotHandedOutAgain) {
    WIN32_FIND_DATAA found;
    // A search of another folder first, so that no listing kept by the case
    // before answers the early one.
    FindClose(FindFirstFileA("t\\sub\\*.*", &found));
    HANDLE early = FindFirstFileA("t\\*.*", &found);
    ASSERT_NE(early, INVALID_HANDLE_VALUE);
    FindClose(early);
    auto seen = walk_t();
    std::map<std::string, bool> directories;
    for (auto& [name, entry] : seen)
        directories[name] = entry.directory;
    std::map<std::string, bool> expected = {
        {"sub", true},
        {"to_sub", true},
        {"file", false},
        {"to_file", false},
        {"fifo", false},
        {"sub (second search)", true},
        {"to_sub (second search)", true},
        {"file (second search)", false},
        {"to_file (second search)", false},
        {"fifo (second search)", false},
    };
    EXPECT_EQ(directories, expected);
}

// The attributes a search gives each entry of "t", by name.
std::map<std::string, DWORD> attributes_in_t() {
    std::map<std::string, DWORD> attributes;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("t\\*.*", &found);
    EXPECT_NE(search, INVALID_HANDLE_VALUE);
    if (search == INVALID_HANDLE_VALUE)
        return attributes;
    do
        if (found.cFileName[0] != '.')
            attributes[found.cFileName] = found.dwFileAttributes;
    while (FindNextFileA(search, &found));
    FindClose(search);
    return attributes;
}

// A link to a folder is a folder that is a reparse point, as a junction is
// on Windows, whether the listing gives types or not; a link to a file is a
// file.
TEST_F(FindWithoutTypes, LinkToAFolderIsAReparsePoint) {
    std::map<std::string, DWORD> expected = {
        {"sub", FILE_ATTRIBUTE_DIRECTORY},
        {"to_sub", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
        {"file", FILE_ATTRIBUTE_NORMAL},
        {"to_file", FILE_ATTRIBUTE_NORMAL},
        {"fifo", FILE_ATTRIBUTE_NORMAL},
    };
    EXPECT_EQ(attributes_in_t(), expected) << "without types";
    posix_calls.getdents64 = getdents64;
    EXPECT_EQ(attributes_in_t(), expected) << "with types";
}

// The entry just found is known by its path, with or without the literal
// prefix on the path or the search pattern, and by no other path, nor by a
// path that the entry's name merely begins or ends.
class EntryFound : public testing::Test {
  protected:
    void SetUp() override {
        std::string drive = std::string(SIGSCAN_DRIVES_DIR) + "/u";
        mkdir(drive.c_str(), 0755);
        std::string pattern = drive + "/names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        for (const char* name : {"a.txt", "a.txt.bak", "nul.vbs"}) {
            int fd = open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        windows = "u:\\" + folder.substr(drive.size() + 1);
    }

    void TearDown() override {
        for (const char* name : {"a.txt", "a.txt.bak", "nul.vbs"})
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }

    // The paths, of those given, that name the entry listed as name by a
    // search of pattern.
    std::vector<std::string> naming(const std::string& pattern, const std::string& name,
                                    const std::vector<std::string>& paths) {
        std::vector<std::string> found_by;
        WIN32_FIND_DATAA found;
        // A search of the pattern just searched may be answered by its kept
        // listing, which opens no files relative to the folder; a search of
        // another pattern in between makes each search list its folder.
        HANDLE other = FindFirstFileA("u:\\*.*", &found);
        if (other != INVALID_HANDLE_VALUE)
            FindClose(other);
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        EXPECT_NE(search, INVALID_HANDLE_VALUE) << pattern;
        if (search == INVALID_HANDLE_VALUE)
            return found_by;
        while (name != found.cFileName)
            if (!FindNextFileA(search, &found)) {
                ADD_FAILURE() << name << " is not listed";
                FindClose(search);
                return found_by;
            }
        for (const std::string& path : paths)
            if (found_entry(path.c_str()) != nullptr)
                found_by.push_back(path);
        FindClose(search);
        return found_by;
    }

    std::string folder;  // the POSIX path
    std::string windows; // the same as a drive path
};

TEST_F(EntryFound, KnownByItsPathInEitherFormAndNoOther) {
    const std::string literal = "\\\\?\\";
    for (const std::string& prefix : {std::string(), literal}) {
        std::string pattern = prefix + windows + "\\*.*";
        SCOPED_TRACE(pattern);
        std::string directory = windows + "\\";
        struct Case {
            std::string name;
            std::vector<std::string> naming;
            std::vector<std::string> not_naming;
        };
        for (const Case& c : std::vector<Case>{
                 {"nul.vbs",
                  {directory + "nul.vbs", literal + directory + "nul.vbs"},
                  {directory + "nul.vb", directory + "nul.vbs.", literal + "nul.vbs"}},
                 {"a.txt",
                  {directory + "a.txt", literal + directory + "a.txt"},
                  {directory + "a.txt.bak", literal + directory + "a.txt.bak", directory + "a.tx",
                   windows + "a.txt", directory + "\\a.txt"}},
                 {"a.txt.bak",
                  {directory + "a.txt.bak", literal + directory + "a.txt.bak"},
                  {directory + "a.txt", directory + "a.txt.ba", directory + "a.txt.bak.bak"}},
             }) {
            std::vector<std::string> paths = c.naming;
            paths.insert(paths.end(), c.not_naming.begin(), c.not_naming.end());
            EXPECT_EQ(naming(pattern, c.name, paths), c.naming) << c.name;
        }
    }
}

} // namespace
