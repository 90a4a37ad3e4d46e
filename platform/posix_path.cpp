// Windows paths mapped to POSIX ones, below the drives folder for a drive
// path.
#include "posix_path.h"
#include "../core/kernel32.h"

static char drives_path[drives_dir_room] = SIGSCAN_DRIVES_DIR;
static size_t drives_path_length = sizeof SIGSCAN_DRIVES_DIR - 1;
static_assert(sizeof SIGSCAN_DRIVES_DIR <= drives_dir_room,
              "the drives folder must leave room for a path");

DrivesDir drives_dir() {
    return {drives_path, drives_path_length};
}

void use_drives_dir(const char* path, size_t length) {
    for (size_t n = 0; n < length; n++)
        drives_path[n] = path[n];
    drives_path[length] = '\0';
    drives_path_length = length;
}

// Windows paths hold at most MAX_PATH bytes with their NUL.
static const size_t max_windows_path = MAX_PATH - 1;

static bool is_drive_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "X:", which begins a drive path.
static bool is_drive(const char* path) {
    return is_drive_letter(path[0]) && path[1] == ':';
}

const char* without_literal_prefix(const char* path) {
    for (int n = 0; n < literal_path_prefix_length; n++)
        if (path[n] != literal_path_prefix[n])
            return path;
    return path + literal_path_prefix_length;
}

static bool is_dot_component(const char* start, size_t length, size_t dots) {
    if (length != dots)
        return false;
    for (size_t n = 0; n < length; n++)
        if (start[n] != '.')
            return false;
    return true;
}

// Appends the components of rest to out, which holds the drive's folder
// (root_length bytes) and is never cut below it.
static size_t append_drive_components(const char* rest, char* out, size_t root_length) {
    size_t length = root_length;
    const char* component = rest;
    for (;;) {
        const char* end = component;
        while (*end != '\0' && *end != '\\')
            end++;
        size_t component_length = (size_t)(end - component);
        if (is_dot_component(component, component_length, 2)) {
            while (length > root_length && out[length - 1] != '/')
                length--;
            if (length > root_length)
                length--;
        } else if (component_length > 0 && !is_dot_component(component, component_length, 1)) {
            out[length++] = '/';
            for (size_t n = 0; n < component_length; n++)
                out[length++] = swap_separator(component[n]);
        }
        if (*end == '\0')
            return length;
        component = end + 1;
    }
}

bool map_path(const char* windows_path, PosixPath& posix_path) {
    size_t length = (size_t)lstrlenA(windows_path);
    // The prefix counts against MAX_PATH, as in the ANSI calls.
    if (length == 0 || length > max_windows_path)
        return false;
    // A POSIX name is never rewritten, so the rest of a literal form maps
    // as a plain drive path.
    if (const char* literal = without_literal_prefix(windows_path); literal != windows_path) {
        if (!is_drive(literal))
            return false;
        windows_path = literal;
    }
    if (is_drive(windows_path)) {
        DrivesDir drives = drives_dir();
        size_t root_length = drives.length;
        for (size_t n = 0; n < root_length; n++)
            posix_path[n] = drives.path[n];
        posix_path[root_length++] = '/';
        posix_path[root_length++] = (char)(windows_path[0] | 0x20);
        length = append_drive_components(windows_path + 2, posix_path, root_length);
    } else {
        for (size_t n = 0; n < length; n++)
            posix_path[n] = swap_separator(windows_path[n]);
    }
    posix_path[length] = '\0';
    return true;
}

void map_name_to_windows(char* name) {
    for (; *name != '\0'; name++)
        *name = swap_separator(*name);
}

// A drive stands for its folder below the drives folder, whether or not that
// folder exists, so that a program can say where a path of the drive lives.
DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    PosixPath target;
    if (lpDeviceName == nullptr || !is_drive(lpDeviceName) || lpDeviceName[2] != '\0' ||
        !map_path(lpDeviceName, target))
        return 0;
    DWORD length = (DWORD)lstrlenA(target);
    if (length + 2 > ucchMax)
        return 0;
    for (DWORD n = 0; n < length; n++)
        lpTargetPath[n] = target[n];
    lpTargetPath[length] = '\0';
    lpTargetPath[length + 1] = '\0';
    return length + 2;
}
