// What a write's result means is decided here, once, for every output and
// both platforms, in the terms that Windows gives it:
//   - a write that took its bytes: the next goes on; one that took only part
//     of them, as a non-blocking pipe's may, is given the rest;
//   - the reader has gone (ERROR_BROKEN_PIPE, ERROR_NO_DATA, and
//     ERROR_PIPE_NOT_CONNECTED, which Wine gives for EPIPE): whoever read
//     the output has what they wanted, as "scanner | more" left early, so
//     the run ends there, with 0, and the rest of the tree is not walked;
//   - any other failure, or a write that took nothing: the output cannot
//     take the rest, and a report cut short must not pass for a whole one,
//     so the run ends with report_cut_status and one line on standard error
//     that says how many bytes went out and why (refusal_line.h).
// An output may hold what it took (the POSIX layer's report does, in
// blocks), so the end of a run closes it: the close writes out the rest,
// and its failure is judged as a write's.
#include "console.h"
#include "refusal_line.h"
#include "status_line.h"

static HANDLE stdout_handle;
// Receives the count of every write.
static DWORD written_count;
// What the writes took, by their counts: what went out where the output
// keeps no position (a console).
static unsigned long long taken;
// The output's position when the run began, or -1 when it keeps none.
static long long start_position;
// The console's own output code page while another is in use, else zero. The
// console belongs to the shell too, which reads its scripts in that code page.
static UINT own_code_page;

// The output's position, or -1 when it keeps none.
static long long output_position() {
    LONG high = 0;
    DWORD low = SetFilePointer(stdout_handle, 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return -1;
    return (long long)(((unsigned long long)(DWORD)high << 32) | low);
}

// How many bytes of what the program printed went out: how far the output's
// position moved, where it keeps one, since what it holds has not moved it;
// else what the writes took.
static unsigned long long bytes_out() {
    long long now = start_position >= 0 ? output_position() : -1;
    return now >= start_position && start_position >= 0 ? (unsigned long long)(now - start_position)
                                                        : taken;
}

static void restore_code_page() {
    if (own_code_page != 0)
        SetConsoleOutputCP(own_code_page);
}

// A progress line left drawn would stay on the person's screen, or take the
// refusal line onto its row.
[[noreturn]] static void end_run(UINT status) {
    status_end_drawing();
    restore_code_page();
    ExitProcess(status);
}

// Ends the run for a write or a close that failed with error.
[[noreturn]] static void end_refused(DWORD error) {
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED)
        end_run(0);
    status_clear();
    write_refusal_line(bytes_out(), error);
    end_run(report_cut_status);
}

// Ctrl-C, Ctrl-Break or a closed console ends the run at once, as it would
// without a handler, but with the console as the run found it: no progress
// line left for the shell's prompt to land on, and the shell's code page.
static BOOL WINAPI on_control(DWORD) {
    end_run(STATUS_CONTROL_C_EXIT);
}

// Standard input is never read, so a process started without one scans as
// any other. One started without a standard output has nowhere to put its
// report, which must not pass for an empty one.
void console_init() {
    taken = 0;
    start_position = -1;
    stdout_handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdout_handle == nullptr)
        end_refused(ERROR_INVALID_HANDLE);
    start_position = output_position();
    SetConsoleCtrlHandler(on_control, true);
}

void write_console(const char* text, DWORD count) {
    DWORD done = 0;
    do {
        DWORD left = count - done;
        // WriteConsoleA refuses a file or a pipe without writing a byte, and
        // WriteFile takes them. A console that took the text took all of it,
        // whatever its count of characters says.
        written_count = 0;
        if (WriteConsoleA(stdout_handle, text + done, left, &written_count, nullptr)) {
            taken += left;
            return;
        }
        // One that failed halfway failed.
        BOOL wrote = false;
        if (written_count == 0)
            wrote = WriteFile(stdout_handle, text + done, left, &written_count, nullptr);
        taken += written_count;
        done += written_count;
        if (!wrote)
            end_refused(GetLastError());
        if (written_count == 0 && left != 0)
            end_refused(ERROR_WRITE_FAULT);
    } while (done < count);
}

void print_text(const char* text) {
    write_console(text, (DWORD)lstrlenA(text));
}

void console_exit() {
    if (!CloseHandle(stdout_handle))
        end_refused(GetLastError());
    end_run(0);
}

void console_use_utf8_code_page() {
    if (GetACP() != CP_UTF8)
        return;
    UINT own = GetConsoleOutputCP();
    if (own != 0 && own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        own_code_page = own;
}
