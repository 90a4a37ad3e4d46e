// The POSIX layer's path and name mapping on any byte string:
// - a drive path maps below SIGSCAN_DRIVES_DIR/<letter>, with no "." or ".."
//   component and no empty one, however many ".." it holds;
// - a POSIX name, shown to the program and put into a drive path, maps back
//   to the same name in the same folder, so a listed entry is the one opened;
// - the literal form "\\?\" of a drive path maps as the plain form, or fails
//   when its prefix takes it past MAX_PATH.
#include "core/kernel32.h"
#include "platform/posix_path.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

static const char build_drives_dir[] = SIGSCAN_DRIVES_DIR;

static void check(bool holds) {
    if (!holds)
        abort();
}

static bool is_drive_path(const char* path) {
    return isalpha((unsigned char)path[0]) && path[1] == ':';
}

// After the drive's folder: nothing, or "/component" repeated, none of them
// empty, "." or "..".
static bool stays_in_drive(const char* path, char letter) {
    size_t root = strlen(build_drives_dir);
    if (strncmp(path, build_drives_dir, root) != 0 || path[root] != '/' ||
        path[root + 1] != (char)tolower((unsigned char)letter))
        return false;
    const char* rest = path + root + 2;
    while (*rest != '\0') {
        if (*rest != '/')
            return false;
        const char* component = ++rest;
        while (*rest != '\0' && *rest != '/')
            rest++;
        size_t length = (size_t)(rest - component);
        if (length == 0 || (length == 1 && component[0] == '.') ||
            (length == 2 && component[0] == '.' && component[1] == '.'))
            return false;
    }
    return true;
}

static void check_drive_path(const char* windows_path) {
    static PosixPath posix_path;
    if (map_path(windows_path, posix_path) && is_drive_path(windows_path))
        check(stays_in_drive(posix_path, windows_path[0]));
}

static void check_literal_form(const char* windows_path) {
    static const char prefix[] = "\\\\?\\";
    size_t length = strlen(windows_path);
    char literal[sizeof prefix + 610];
    memcpy(literal, prefix, sizeof prefix - 1);
    memcpy(literal + sizeof prefix - 1, windows_path, length + 1);
    static PosixPath plain_posix, literal_posix;
    bool plain = map_path(windows_path, plain_posix);
    bool fits = sizeof prefix - 1 + length <= MAX_PATH - 1;
    check(map_path(literal, literal_posix) == (plain && fits && is_drive_path(windows_path)));
    if (plain && fits && is_drive_path(windows_path))
        check(strcmp(plain_posix, literal_posix) == 0);
}

static void check_name_round_trip(const char* name) {
    size_t length = strlen(name);
    // Not a POSIX name, or one the walk never opens.
    if (length == 0 || length > 255 || strchr(name, '/') != nullptr || strcmp(name, ".") == 0 ||
        strcmp(name, "..") == 0)
        return;
    char shown[256];
    memcpy(shown, name, length + 1);
    map_name_to_windows(shown);
    check(strchr(shown, '\\') == nullptr);

    static const char folder[] = "d:\\av\\";
    char windows_path[sizeof folder + 256];
    memcpy(windows_path, folder, sizeof folder - 1);
    memcpy(windows_path + sizeof folder - 1, shown, length + 1);
    static PosixPath posix_path;
    bool fits = sizeof folder - 1 + length <= MAX_PATH - 1;
    check(map_path(windows_path, posix_path) == fits);
    if (!fits)
        return;
    size_t root = strlen(build_drives_dir);
    check(strncmp(posix_path, build_drives_dir, root) == 0);
    check(strncmp(posix_path + root, "/d/av/", 6) == 0);
    check(strcmp(posix_path + root + 6, name) == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 600)
        return 0;
    char text[604];
    memcpy(text, data, size);
    text[size] = '\0';
    check_drive_path(text);
    // The same bytes behind a drive, so that most inputs test the drive rule.
    char behind_drive[608] = "d:";
    memcpy(behind_drive + 2, text, size + 1);
    check_drive_path(behind_drive);
    check_literal_form(text);
    check_literal_form(behind_drive);
    check_name_round_trip(text);
    return 0;
}
