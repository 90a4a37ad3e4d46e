// A progress line is drawn with '\r' and blanks alone, which every console
// and terminal take, unlike escape sequences, which a Windows console before
// Windows 10 shows as they are. So it must fit one row: '\r' goes back only
// to the start of the row that the cursor is on.
#include "status_line.h"
#include "command_line.h"
#include "format_decimal.h"
#include "printable.h"

static const char line_end[] = "\r\n";
static const char arguments_ignored[] = "takes no arguments and ignores them; ";
static const char cut_mark[] = "...";
static const int cut_mark_length = sizeof cut_mark - 1;
// A program's name is short; a longer one was chosen by its starter.
static const int program_name_room = 40;
// The width assumed of a console that tells none.
static const int assumed_width = 80;

static HANDLE error_handle;
static bool on_console;
// Set once Ctrl-C or a signal began to end the run, which no drawing may
// come after.
static volatile bool ending;
static bool progress_allowed;
static ProgramName program;

// The line being built, with room for its line end.
static char line[1024];
static int line_length;
static const int line_room = (int)sizeof line - (int)sizeof line_end + 1;

// The longest progress line drawn, whatever the console's width.
static const int drawn_room = 511;
// Bytes of the progress line on the console now; zero when none is drawn.
static int drawn_length;
// What one drawing writes: '\r', the progress line and the blanks that
// cover the rest of the last one.
static char drawing[1 + 2 * drawn_room];
// The blanks that clear the progress line between two '\r', kept apart from
// the drawing, which a control handler may clear halfway through.
static char clearing[1 + drawn_room + 1];

static void write_error(const char* text, int count) {
    DWORD written;
    if (on_console)
        WriteConsoleA(error_handle, text, (DWORD)count, &written, nullptr);
    else if (error_handle != nullptr)
        WriteFile(error_handle, text, (DWORD)count, &written, nullptr);
}

// A report on a file or on a device other than a console cannot meet the
// progress line; one on a console, or in a pipe or a socket, whose reader
// may show it on the same screen (a pager, tee), would tear it and be torn.
static bool report_leaves_the_screen() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    DWORD type = GetFileType(output);
    return type == FILE_TYPE_DISK || (type == FILE_TYPE_CHAR && !GetConsoleMode(output, &mode));
}

void status_init() {
    error_handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    on_console = error_handle != nullptr && GetConsoleMode(error_handle, &mode);
    progress_allowed = on_console && report_leaves_the_screen();
    program = command_line_program(GetCommandLineA());
    drawn_length = 0;
}

bool status_on_console() {
    return on_console;
}

bool status_progress_allowed() {
    return progress_allowed;
}

static void put_shown(const char* text, int count, int room) {
    if (line_length < room)
        line_length += put_printable(line + line_length, room - line_length, text, count);
}

void status_begin() {
    line_length = 0;
    put_shown(program.text, program.length, program_name_room);
    status_put(": ");
}

void status_put(const char* text) {
    put_shown(text, lstrlenA(text), line_room);
}

bool begin_arguments_notice() {
    if (!command_line_has_arguments(GetCommandLineA()))
        return false;
    status_begin();
    status_put(arguments_ignored);
    return true;
}

void status_put_decimal(DWORD value) {
    DecimalText digits;
    format_decimal(digits, value);
    status_put(digits);
}

void status_put_count(DWORD count, const char* one, const char* more) {
    status_put_decimal(count);
    status_put(" ");
    status_put(count == 1 ? one : more);
}

void status_end() {
    if (error_handle == nullptr)
        return;
    status_clear();
    for (int n = 0; line_end[n] != '\0'; n++)
        line[line_length++] = line_end[n];
    write_error(line, line_length);
}

// The characters a row of the console holds before it wraps.
static int console_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(error_handle, &info) || info.dwSize.X <= 0)
        return assumed_width;
    return info.dwSize.X;
}

static bool is_continuation_byte(char c) {
    return ((BYTE)c & 0xC0) == 0x80;
}

// Puts the end of tail that fits room bytes, after the cut mark, starting at
// a character's first byte, so that no UTF-8 character is shown cut in two.
static int put_tail_end(char* out, const char* tail, int tail_length, int room) {
    if (tail_length <= room)
        return put_printable(out, room, tail, tail_length);
    if (room <= cut_mark_length)
        return 0;
    const char* start = tail + tail_length - (room - cut_mark_length);
    while (start < tail + tail_length && is_continuation_byte(*start))
        start++;
    int count = 0;
    for (int n = 0; n < cut_mark_length; n++)
        out[count++] = cut_mark[n];
    int rest = (int)(tail + tail_length - start);
    return count + put_printable(out + count, rest, start, rest);
}

void status_draw(const char* tail, int tail_length) {
    if (!progress_allowed || ending)
        return;
    int width = console_width();
    int room = width - 1 < drawn_room ? width - 1 : drawn_room;
    int count = 0;
    drawing[count++] = '\r';
    for (int n = 0; n < line_length && n < room; n++)
        drawing[count++] = line[n];
    int shown = count - 1;
    shown += put_tail_end(drawing + count, tail, tail_length, room - shown);
    count = 1 + shown;
    for (int n = shown; n < drawn_length && n < room; n++)
        drawing[count++] = ' ';
    // A control handler that clears the line while it is written must
    // clear all that may be drawn of it.
    if (shown > drawn_length)
        drawn_length = shown;
    write_error(drawing, count);
    drawn_length = shown;
}

void status_clear() {
    if (drawn_length == 0)
        return;
    int count = 0;
    clearing[count++] = '\r';
    for (int n = 0; n < drawn_length; n++)
        clearing[count++] = ' ';
    clearing[count++] = '\r';
    write_error(clearing, count);
    drawn_length = 0;
}

void status_end_drawing() {
    ending = true;
    status_clear();
}
