#include "console.h"

static HANDLE stdin_handle;
static HANDLE stdout_handle;
// Receives the count of every write. The fallback reads it to tell a write
// refused outright from one that stopped halfway.
static DWORD written_count;

static HANDLE fetch_std_handle_or_exit(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr)
        ExitProcess(0);
    return handle;
}

void console_init() {
    stdin_handle = fetch_std_handle_or_exit(STD_INPUT_HANDLE);
    stdout_handle = fetch_std_handle_or_exit(STD_OUTPUT_HANDLE);
}

void write_console(const char* text, DWORD count) {
    // WriteConsoleA refuses a file or a pipe, and a redirected report must
    // still arrive whole. A write that failed halfway is not repeated.
    written_count = 0;
    if (!WriteConsoleA(stdout_handle, text, count, &written_count, nullptr) && written_count == 0)
        WriteFile(stdout_handle, text, count, &written_count, nullptr);
}

void print_text(const char* text) {
    write_console(text, (DWORD)lstrlenA(text));
}
