// How Windows paths and names meet POSIX ones.
//
// A drive path "X:\rest" lives below the drives folder: SIGSCAN_DRIVES_DIR
// "/x/rest", the letter in lower case; its literal form "\\?\X:\rest" maps
// the same. The folder is chosen at configure time, and the environment
// variable of the same name, read once at start, may override it. Any other
// path is taken relative to the current directory. '\' separates components; a
// POSIX name that holds '\' is shown to the program with '/' in its place and
// mapped back on the way in, so a listed name always opens the entry that was
// listed.
#pragma once

#include <limits.h>
#include <stddef.h>

// Room for the drives folder and a Windows path of MAX_PATH.
typedef char PosixPath[PATH_MAX + 300];

// The drives folder with its NUL fits this room, which leaves a PosixPath
// room for a drive letter and a Windows path of MAX_PATH below it.
constexpr size_t drives_dir_room = PATH_MAX;

struct DrivesDir {
    const char* path; // absolute
    size_t length;
};

// The drives folder in use: the build's, until use_drives_dir names
// another.
DrivesDir drives_dir();

// Makes the absolute path's length bytes, shorter than drives_dir_room,
// the drives folder; the caller has checked it (posix_drives_dir.h).
void use_drives_dir(const char* path, size_t length);

// Maps a Windows path to its POSIX path; QueryDosDeviceA answers with it
// for a drive "X:". In a drive path "." and ".."
// components are resolved in the text, as Windows does, and never climb above
// the drive. False when the path is empty, too long for MAX_PATH (the literal
// prefix included), a literal form of anything but a drive path, or the
// result does not fit.
bool map_path(const char* windows_path, PosixPath& posix_path);

// '\' and '/' trade places: one is the separator on each side, and the
// other may stand in a POSIX name.
inline char swap_separator(char c) {
    return c == '\\' ? '/' : c == '/' ? '\\' : c;
}

// path past its literal prefix "\\?\", or path itself where it has none.
const char* without_literal_prefix(const char* path);

// Turns a POSIX name into the name the program sees, in place.
void map_name_to_windows(char* name);
