// sigtool: prints the signature value of the sample "vir\iloveyou.vbs" in
// decimal, with no line end, so that it can be pasted into the scanner's
// table.
#include "../core/console.h"
#include "../core/format_decimal.h"
#include "../core/signature_window.h"
#include "../core/status_line.h"
#include "../core/window_checksum.h"

static const char sample_path[] = "vir\\iloveyou.vbs";
static const char open_error[] = "error opening vir\\iloveyou.vbs";

static HANDLE sample_handle;
static DWORD signature_value;
static DecimalText decimal_text;

// Room for a whole sample of up to ten million bytes; only the window is
// read, at the start. Zero-filled static storage costs no memory until it is
// touched, so the room beyond the window is free.
static BYTE sample_buffer[10000000];
static_assert(window_length <= (LONG)sizeof sample_buffer, "the window must fit the sample buffer");

// Tells the person at the terminal that arguments are ignored, and which
// sample is read instead.
static void notice_arguments() {
    if (!begin_arguments_notice())
        return;
    status_put("it reads the sample ");
    status_put(sample_path);
    status_put(" below the current folder");
    status_end();
}

extern "C" [[noreturn]] void sigtool_main() {
    console_init();
    status_init();
    notice_arguments();
    sample_handle = CreateFileA(sample_path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (sample_handle == INVALID_HANDLE_VALUE) {
        print_text(open_error);
        console_exit();
    }
    WindowState state = read_window(sample_handle, sample_buffer);
    CloseHandle(sample_handle);
    // A short sample has no value; an unreadable window must not print one.
    if (state == window_unreadable)
        print_text(open_error);
    if (state != window_present)
        console_exit();
    window_checksum(&signature_value, sample_buffer, window_length);
    format_decimal(decimal_text, signature_value);
    print_text(decimal_text);
    console_exit();
}
