#include "check_file.h"
#include "../core/console.h"
#include "../core/printable.h"
#include "../core/signature_window.h"
#include "../core/window_checksum.h"
#include "literal_path.h"
#include "signature_table.h"

static const char separator[] = " - ";
static const char verdict_ok[] = "ok\r\n";
static const char verdict_error[] = "error opening\r\n";
static const char verdict_infected[] = "infected with ";
static const char line_end[] = "\r\n";

static HANDLE file_handle;
// The path as CreateFileA takes it, when the full path needs its literal form.
static PathText literal_path;
// After the checksum its first four bytes hold the signature value.
static BYTE window[window_length];

// A path as printed: a path too long to open is still shown whole, so this
// holds a directory and a name of MAX_PATH each, and the separator.
static char printed_line[2 * MAX_PATH + sizeof separator];

static char* append_printable(char* dest, const char* text, int count) {
    return dest + put_printable(dest, count, text, count);
}

// One write for the path and the separator, before the file is opened, so
// that a line names its file whatever happens next.
static void print_path(const char* directory, int directory_length, const char* name,
                       int name_length) {
    char* end = append_printable(printed_line, directory, directory_length);
    end = append_printable(end, name, name_length);
    end = append_text(end, separator, sizeof separator - 1);
    write_console(printed_line, (DWORD)(end - printed_line));
}

static HANDLE open_file(const char* path) {
    const char* opened = path_for_windows(path, literal_path);
    if (opened == nullptr)
        return INVALID_HANDLE_VALUE;
    return CreateFileA(opened, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

static const SignatureEntry* find_window_signature() {
    window_checksum(window, window, window_length);
    DWORD value =
        (DWORD)window[0] | (DWORD)window[1] << 8 | (DWORD)window[2] << 16 | (DWORD)window[3] << 24;
    return find_signature(value);
}

FileVerdict check_file(PathText& path_out, const char* name, const char* pattern) {
    int directory_length = lstrlenA(pattern) - search_suffix_length;
    int name_length = lstrlenA(name);
    print_path(pattern, directory_length, name, name_length);
    // A path that does not fit MAX_PATH cannot be opened on Windows either.
    if (directory_length + name_length > max_path_length) {
        print_text(verdict_error);
        return file_unopened;
    }
    append_text(append_text(path_out, pattern, directory_length), name, name_length + 1);

    file_handle = open_file(path_out);
    if (file_handle == INVALID_HANDLE_VALUE) {
        print_text(verdict_error);
        return file_unopened;
    }
    WindowState state = read_window(file_handle, window);
    CloseHandle(file_handle);
    if (state == window_unreadable) {
        print_text(verdict_error);
        return file_unopened;
    }
    const SignatureEntry* entry = state == window_present ? find_window_signature() : nullptr;
    if (entry == nullptr) {
        print_text(verdict_ok);
        return file_ok;
    }
    print_text(verdict_infected);
    print_text(entry->name);
    print_text(line_end);
    return file_infected;
}
