// The depth-first walk over the scanned tree: in each directory its files
// first, then each subdirectory with its whole subtree.
#pragma once

#include "path_text.h"

struct WalkFrame {
    BYTE pass;     // 0 while the files are examined, 1 while the subdirectories are walked
    PathText path; // the directory's search pattern, ending in "\*.*"
    HANDLE search; // open during one pass
    WIN32_FIND_DATAA found;
};

// The root takes the first frame and each level below it the next, so the
// walk goes at most 53 levels below the root.
constexpr int walk_frame_count = 54;
extern WalkFrame walk_frames[walk_frame_count];

// Turns the directory path in frame->path into its search pattern. A path
// ending in '*' is taken as a finished pattern.
void make_search_pattern(WalkFrame* frame);

// Walks the directory whose search pattern is in frame->path, each
// subdirectory in the next frame. A directory that cannot be searched, or
// whose subdirectory would not fit a frame or MAX_PATH, is passed over
// silently.
void walk_directory(WalkFrame* frame);
