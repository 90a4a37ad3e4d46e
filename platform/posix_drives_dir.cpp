// The drives folder: the build's, or the one that SIGSCAN_DRIVES_DIR names,
// taken once at start, with the one line that refuses a wrong one.
#include "posix_drives_dir.h"
#include "../core/kernel32.h"
#include "posix_calls.h"
#include "posix_message.h"
#include "posix_path.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Begins the line that refuses SIGSCAN_DRIVES_DIR: the program's name, then
// the variable and its value.
static void begin_refusal(const char* value) {
    message_begin();
    message_put("SIGSCAN_DRIVES_DIR");
    if (value[0] != '\0') {
        message_put("='");
        bool whole = message_put_shown(value, 120);
        message_put(whole ? "'" : "'...");
    }
}

[[noreturn]] static void refuse(const char* value, const char* what) {
    begin_refusal(value);
    message_put(what);
    message_end(2);
}

// Why the drives folder cannot be looked up, as the end of the refusal.
static const char* lookup_failure(int error) {
    switch (error) {
    case ENOENT:
    case ENAMETOOLONG:
        return " does not exist";
    case ENOTDIR:
        return " is not a folder";
    case EACCES:
        return " cannot be reached: permission denied";
    default:
        return " cannot be looked up";
    }
}

// Where the program's own folder is looked for.
static PosixPath root_path;

// A drives folder given at run time that holds no folder at root is a
// mistake, most often the folder to be scanned named in its place, which
// would give an empty report and no word why. The build's folder may lack
// it: a missing root is scanned as an empty one. What cannot be reached for
// want of rights is left to the scan, which passes over it in silence.
static void require_root(const char* value, const char* root) {
    if (!map_path(root, root_path))
        return;
    struct stat status;
    if (posix_calls.stat(root_path, &status) == 0 ? S_ISDIR(status.st_mode) : errno == EACCES)
        return;
    begin_refusal(value);
    message_put(" holds no folder ");
    message_put(root_path + drives_dir().length + 1);
    message_end(2);
}

void load_drives_dir(const char* root) {
    const char* value = getenv("SIGSCAN_DRIVES_DIR");
    if (value == nullptr)
        return;
    size_t length = (size_t)lstrlenA(value);
    if (length == 0)
        refuse(value, " is empty; it must be the absolute path of a folder");
    if (value[0] != '/')
        refuse(value, value[0] == '~'
                          ? " is a relative path; it must be absolute (a quoted ~ is not expanded)"
                          : " is a relative path; it must be absolute");
    // The root's folder below it must fit a POSIX path too, and takes as
    // many bytes as the root's drive path: "/d" for "d:", '/' for '\\'.
    size_t longest = drives_dir_room - (size_t)lstrlenA(root);
    if (length >= longest) {
        begin_refusal(value);
        message_put(" is ");
        message_put_decimal(length);
        message_put(" bytes long; it must be under ");
        message_put_decimal(longest);
        message_put(" bytes");
        message_end(2);
    }
    // A setting that names no folder is a misconfigured host, not an empty
    // scan, and is told apart from one before anything is reported.
    struct stat status;
    if (posix_calls.stat(value, &status) != 0)
        refuse(value, lookup_failure(errno));
    if (!S_ISDIR(status.st_mode))
        refuse(value, " is not a folder");
    // Every drive path is looked up below the folder, which takes the right
    // to search it; the right to read it is not needed, as the folder itself
    // is never listed. access() checks as the real user, who is the effective
    // one: the programs are never installed set-user-ID.
    if (posix_calls.access(value, X_OK) != 0)
        refuse(value,
               errno == EACCES ? " cannot be searched: permission denied" : lookup_failure(errno));
    use_drives_dir(value, length);
    require_root(value, root);
}
