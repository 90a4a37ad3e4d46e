#include "walk_directory.h"
#include "../core/passed_over.h"
#include "../core/walk_depth.h"
#include "check_file.h"
#include "literal_path.h"
#include "scan_progress.h"

// The root takes the first frame and each level below it the next, so the
// frames before a directory's own are those of the directories it lies in.
static WalkFrame walk_frames[walk_depth];

// Where check_file builds the path of the file it opens.
static PathText full_path;
// A directory's path or search pattern as the platform takes it, when it
// needs its literal form.
static PathText literal_path;

// Receives a directory's information while its identity is taken.
static BY_HANDLE_FILE_INFORMATION directory_information;

void make_search_pattern(WalkFrame* frame) {
    int length = lstrlenA(frame->path);
    if (length > 0 && frame->path[length - 1] == '*')
        return;
    char* end = frame->path + length;
    if (length == 0 || frame->path[length - 1] != '\\')
        *end++ = '\\';
    append_text(end, search_suffix, search_suffix_length + 1);
}

// Takes and holds the identity of the directory whose path is in
// frame->path; false when it has none, or is no directory by now. The handle
// asks for no access, and shares all but deletion: while the walk is inside
// the directory, Windows refuses to rename or remove it, or any directory
// above it, whose handles are held too, so that no link or junction can take
// its place and lead the walk out of the tree. Below the root, the entry
// itself is opened (FILE_FLAG_OPEN_REPARSE_POINT) and its attributes read
// through the handle: a directory turned into a junction or a link since its
// listing is passed over, as a listed one is. The root may be one, and is
// followed. The path goes in the form the search will take, or a folder
// " ." would be taken for the folder it lies in, and its subtree never
// walked.
static bool take_identity(WalkFrame* frame, DWORD flags) {
    const char* path = path_for_windows(frame->path, literal_path);
    if (path == nullptr)
        return false;
    frame->held = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (frame->held == INVALID_HANDLE_VALUE)
        return false;
    DWORD attributes = 0;
    if (GetFileInformationByHandle(frame->held, &directory_information))
        attributes = directory_information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(frame->held);
        return false;
    }
    frame->identity = {directory_information.dwVolumeSerialNumber,
                       directory_information.nFileIndexHigh, directory_information.nFileIndexLow};
    return true;
}

// A way back to a directory that the walk is inside, such as a bind mount
// of it, would repeat its subtree below itself until a limit ends it.
static bool is_ancestor(const WalkFrame* frame) {
    for (const WalkFrame* above = walk_frames; above < frame; above++)
        if (above->identity.volume == frame->identity.volume &&
            above->identity.index_high == frame->identity.index_high &&
            above->identity.index_low == frame->identity.index_low)
            return true;
    return false;
}

static int walk_directory(WalkFrame* frame);

// Writes "<directory>\<name>" into the next frame, takes its identity there,
// then makes it "<directory>\<name>\*.*" and walks it. The pattern is written
// whole here, not left to make_search_pattern, because a name that ends in
// '*' is a name like any other.
// Each subdirectory that is not walked whole, other than a way back to a
// directory that the walk is inside, is counted as missed.
static void enter_subdirectory(WalkFrame* frame, int directory_length, const char* name) {
    WalkFrame* next = frame + 1;
    int name_length = lstrlenA(name);
    if (next == walk_frames + walk_depth ||
        directory_length + name_length + 1 + search_suffix_length > max_path_length) {
        count_missed_folder(frame->path, directory_length, name);
        return;
    }
    char* end = append_text(next->path, frame->path, directory_length);
    end = append_text(end, name, name_length);
    *end = '\0';
    if (!take_identity(next, FILE_FLAG_OPEN_REPARSE_POINT)) {
        count_missed_folder(frame->path, directory_length, name);
        return;
    }
    if (!is_ancestor(next)) {
        *end++ = '\\';
        append_text(end, search_suffix, search_suffix_length + 1);
        if (walk_directory(next) < 2)
            count_missed_folder(frame->path, directory_length, name);
    }
    CloseHandle(next->held);
}

// A link to a folder, a junction or a folder's symbolic link, is passed
// over: it may lead out of the tree, into folders that the user who laid it
// cannot list, and a few of them, each leading to the next folder twice,
// make a walk that doubles at every level. The root alone may be one.
static bool is_folder_link(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// "." and "..", which are no entries of their own.
static bool is_self_or_parent(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A name passed over is counted once, in the pass that would have taken it.
static void visit_entry(WalkFrame* frame, int directory_length) {
    const char* name = frame->found.cFileName;
    if (is_passed_over(name)) {
        if (frame->pass == 0 && !is_self_or_parent(name))
            count_passed_over();
        return;
    }
    DWORD attributes = frame->found.dwFileAttributes;
    bool is_directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (!is_directory && frame->pass == 0)
        count_file(frame->path, check_file(full_path, name, frame->path));
    else if (is_directory && frame->pass == 1 && is_folder_link(attributes))
        count_passed_over();
    else if (is_directory && frame->pass == 1)
        enter_subdirectory(frame, directory_length, name);
}

static HANDLE start_search(WalkFrame* frame) {
    const char* pattern = path_for_windows(frame->path, literal_path);
    if (pattern == nullptr)
        return INVALID_HANDLE_VALUE;
    return FindFirstFileA(pattern, &frame->found);
}

// Each directory is searched twice, once for files and once for
// subdirectories, so that no list of its entries has to be kept. Returns how
// many of the two searches started.
static int walk_directory(WalkFrame* frame) {
    int directory_length = lstrlenA(frame->path) - search_suffix_length;
    int listed = 0;
    for (frame->pass = 0; frame->pass < 2; frame->pass++) {
        frame->search = start_search(frame);
        if (frame->search == INVALID_HANDLE_VALUE)
            continue;
        listed++;
        do
            visit_entry(frame, directory_length);
        while (FindNextFileA(frame->search, &frame->found));
        FindClose(frame->search);
    }
    return listed;
}

bool walk_tree(const char* root) {
    int length = lstrlenA(root);
    if (length + 1 + search_suffix_length > max_path_length)
        return false;
    append_text(walk_frames[0].path, root, length + 1);
    if (!take_identity(&walk_frames[0], 0))
        return false;
    make_search_pattern(&walk_frames[0]);
    int listed = walk_directory(&walk_frames[0]);
    CloseHandle(walk_frames[0].held);
    if (listed == 1)
        count_missed_folder(root, length, "");
    return listed != 0;
}
