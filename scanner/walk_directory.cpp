#include "walk_directory.h"
#include "check_file.h"

// The root takes the first frame and each level below it the next, so the
// walk goes at most 53 levels below the root.
constexpr int walk_frame_count = 54;
static WalkFrame walk_frames[walk_frame_count];

// Where check_file builds the path of the file it opens.
static PathText full_path;

void make_search_pattern(WalkFrame* frame) {
    int length = lstrlenA(frame->path);
    if (length > 0 && frame->path[length - 1] == '*')
        return;
    char* end = frame->path + length;
    if (length == 0 || frame->path[length - 1] != '\\')
        *end++ = '\\';
    append_text(end, search_suffix, search_suffix_length + 1);
}

static void walk_directory(WalkFrame* frame);

// Writes "<directory>\<name>\*.*" into the next frame and walks it. The
// pattern is written whole here, not left to make_search_pattern, because a
// name that ends in '*' is a name like any other.
static void enter_subdirectory(WalkFrame* frame, int directory_length, const char* name) {
    WalkFrame* next = frame + 1;
    if (next == walk_frames + walk_frame_count)
        return;
    int name_length = lstrlenA(name);
    if (directory_length + name_length + 1 + search_suffix_length > max_path_length)
        return;
    char* end = append_text(next->path, frame->path, directory_length);
    end = append_text(end, name, name_length);
    *end++ = '\\';
    append_text(end, search_suffix, search_suffix_length + 1);
    walk_directory(next);
}

static void visit_entry(WalkFrame* frame, int directory_length) {
    const char* name = frame->found.cFileName;
    // Drops "." and "..", and every entry that its owner keeps out of sight.
    if (name[0] == '.')
        return;
    bool is_directory = frame->found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!is_directory && frame->pass == 0)
        check_file(full_path, name, frame->path);
    else if (is_directory && frame->pass == 1)
        enter_subdirectory(frame, directory_length, name);
}

// Each directory is searched twice, once for files and once for
// subdirectories, so that no list of its entries has to be kept.
static void walk_directory(WalkFrame* frame) {
    int directory_length = lstrlenA(frame->path) - search_suffix_length;
    for (frame->pass = 0; frame->pass < 2; frame->pass++) {
        frame->search = FindFirstFileA(frame->path, &frame->found);
        if (frame->search == INVALID_HANDLE_VALUE)
            continue;
        do
            visit_entry(frame, directory_length);
        while (FindNextFileA(frame->search, &frame->found));
        FindClose(frame->search);
    }
}

void walk_tree(const char* root) {
    int length = lstrlenA(root);
    if (length + 1 + search_suffix_length > max_path_length)
        return;
    append_text(walk_frames[0].path, root, length + 1);
    make_search_pattern(&walk_frames[0]);
    walk_directory(&walk_frames[0]);
}
