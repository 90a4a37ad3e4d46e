// Windows paths mapped to POSIX ones, and lstrlenA, the one string length of
// the layer.
#include "posix_path.h"
#include "../core/kernel32.h"

#include <stdlib.h>
#include <unistd.h>

// The drives folder with its NUL fits here, which leaves a PosixPath room for
// a drive letter and a Windows path of MAX_PATH below it.
static char drives_dir[PATH_MAX] = SIGSCAN_DRIVES_DIR;
static size_t drives_dir_length = sizeof SIGSCAN_DRIVES_DIR - 1;
static_assert(sizeof SIGSCAN_DRIVES_DIR <= PATH_MAX,
              "the drives folder must leave room for a path");

// Windows paths hold at most MAX_PATH bytes with their NUL.
static const size_t max_windows_path = 259;

static bool is_drive_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "X:", which begins a drive path.
static bool is_drive(const char* path) {
    return is_drive_letter(path[0]) && path[1] == ':';
}

// Windows takes a path after this prefix as written, with no name rewritten;
// a POSIX name is never rewritten, so the rest maps as a plain drive path.
static const char literal_prefix[] = "\\\\?\\";

static const char* after_literal_prefix(const char* path) {
    for (size_t n = 0; n < sizeof literal_prefix - 1; n++)
        if (path[n] != literal_prefix[n])
            return nullptr;
    return path + sizeof literal_prefix - 1;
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

int WINAPI lstrlenA(LPCSTR lpString) {
    if (lpString == nullptr)
        return 0;
    int length = 0;
    while (lpString[length] != '\0')
        length++;
    return length;
}

void load_drives_dir() {
    const char* value = getenv("SIGSCAN_DRIVES_DIR");
    if (value == nullptr)
        return;
    size_t length = (size_t)lstrlenA(value);
    if (value[0] != '/' || length >= sizeof drives_dir) {
        static const char refusal[] =
            "SIGSCAN_DRIVES_DIR must be an absolute path of fewer than 4096 bytes\n";
        static_assert(sizeof drives_dir == 4096, "the refusal names the room");
        (void)!write(2, refusal, sizeof refusal - 1);
        _exit(2);
    }
    for (size_t n = 0; n <= length; n++)
        drives_dir[n] = value[n];
    drives_dir_length = length;
}

bool map_path(const char* windows_path, PosixPath& posix_path) {
    size_t length = (size_t)lstrlenA(windows_path);
    // The prefix counts against MAX_PATH, as in the ANSI calls.
    if (length == 0 || length > max_windows_path)
        return false;
    if (const char* literal = after_literal_prefix(windows_path)) {
        if (!is_drive(literal))
            return false;
        windows_path = literal;
    }
    if (is_drive(windows_path)) {
        size_t root_length = drives_dir_length;
        for (size_t n = 0; n < root_length; n++)
            posix_path[n] = drives_dir[n];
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
