// The drives folder: the build's, or the one that SIGSCAN_DRIVES_DIR names,
// taken once at start, with the one line that refuses a wrong one.
#include "posix_drives_dir.h"
#include "../core/kernel32.h"
#include "posix_calls.h"
#include "posix_path.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// The drives folder with its NUL fits here, which leaves a PosixPath room for
// a drive letter and a Windows path of MAX_PATH below it.
static char drives_path[PATH_MAX] = SIGSCAN_DRIVES_DIR;
static size_t drives_path_length = sizeof SIGSCAN_DRIVES_DIR - 1;
static_assert(sizeof SIGSCAN_DRIVES_DIR <= PATH_MAX,
              "the drives folder must leave room for a path");

// The one line that refuses SIGSCAN_DRIVES_DIR. Pieces that do not fit are
// cut, and the line end always has its byte, so that no value, however long
// or strange, makes more than one line.
static char refusal[512];
static size_t refusal_length;

static void put(const char* text, size_t length) {
    for (size_t n = 0; n < length && refusal_length < sizeof refusal - 1; n++)
        refusal[refusal_length++] = text[n];
}

static void put(const char* text) {
    put(text, (size_t)lstrlenA(text));
}

static void put_decimal(size_t value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put(&digits[--count], 1);
}

// The escape that stands for c, or nullptr where c is shown as itself or in hex.
static const char* named_escape(unsigned char c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    case '\\':
        return "\\\\";
    case '\'':
        return "\\'";
    default:
        return nullptr;
    }
}

// Shows a byte as it would be written in a C string, so that a control byte
// forges no line and gives a terminal no escape, and a '\r' that an editor
// left at the end of a setting can be seen. Returns the bytes put in shown.
static size_t show_byte(unsigned char c, char shown[4]) {
    static const char hex[] = "0123456789abcdef";
    if (const char* named = named_escape(c)) {
        shown[0] = named[0];
        shown[1] = named[1];
        return 2;
    }
    if (c >= 0x20 && c < 0x7f) {
        shown[0] = (char)c;
        return 1;
    }
    shown[0] = '\\';
    shown[1] = 'x';
    shown[2] = hex[c >> 4];
    shown[3] = hex[c & 15];
    return 4;
}

// Puts text shown byte by byte, at most room bytes of it. False when text
// was cut there: a long value is still known by how it begins.
static bool put_shown(const char* text, size_t room) {
    size_t used = 0;
    for (; *text != '\0'; text++) {
        char shown[4];
        size_t size = show_byte((unsigned char)*text, shown);
        if (used + size > room)
            return false;
        put(shown, size);
        used += size;
    }
    return true;
}

// Begins the line: the program's name, then the variable and its value.
static void begin_refusal(const char* program, const char* value) {
    // A program's name is short; a longer one was chosen by its starter.
    if (!put_shown(program, 40))
        put("...");
    put(": SIGSCAN_DRIVES_DIR");
    if (value[0] != '\0') {
        put("='");
        bool whole = put_shown(value, 120);
        put(whole ? "'" : "'...");
    }
}

[[noreturn]] static void end_refusal() {
    refusal[refusal_length++] = '\n';
    (void)!posix_calls.write(2, refusal, refusal_length);
    _exit(2);
}

[[noreturn]] static void refuse(const char* program, const char* value, const char* what) {
    begin_refusal(program, value);
    put(what);
    end_refusal();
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
static void require_root(const char* program, const char* value, const char* root) {
    if (!map_path(root, root_path))
        return;
    struct stat status;
    if (posix_calls.stat(root_path, &status) == 0 ? S_ISDIR(status.st_mode) : errno == EACCES)
        return;
    begin_refusal(program, value);
    put(" holds no folder ");
    put(root_path + drives_path_length + 1);
    end_refusal();
}

void load_drives_dir(const char* program, const char* root) {
    const char* value = getenv("SIGSCAN_DRIVES_DIR");
    if (value == nullptr)
        return;
    size_t length = (size_t)lstrlenA(value);
    if (length == 0)
        refuse(program, value, " is empty; it must be the absolute path of a folder");
    if (value[0] != '/')
        refuse(program, value,
               value[0] == '~'
                   ? " is a relative path; it must be absolute (a quoted ~ is not expanded)"
                   : " is a relative path; it must be absolute");
    if (length >= sizeof drives_path) {
        begin_refusal(program, value);
        put(" is ");
        put_decimal(length);
        put(" bytes long; it must be under ");
        put_decimal(sizeof drives_path);
        put(" bytes");
        end_refusal();
    }
    // A setting that names no folder is a misconfigured host, not an empty
    // scan, and is told apart from one before anything is reported.
    struct stat status;
    if (posix_calls.stat(value, &status) != 0)
        refuse(program, value, lookup_failure(errno));
    if (!S_ISDIR(status.st_mode))
        refuse(program, value, " is not a folder");
    // Every drive path is looked up below the folder, which takes the right
    // to search it; the right to read it is not needed, as the folder itself
    // is never listed. access() checks as the real user, who is the effective
    // one: the programs are never installed set-user-ID.
    if (posix_calls.access(value, X_OK) != 0)
        refuse(program, value,
               errno == EACCES ? " cannot be searched: permission denied" : lookup_failure(errno));
    for (size_t n = 0; n <= length; n++)
        drives_path[n] = value[n];
    drives_path_length = length;
    require_root(program, value, root);
}

DrivesDir drives_dir() {
    return {drives_path, drives_path_length};
}
