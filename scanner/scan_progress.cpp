// A file is examined in microseconds when the file system has it cached, so
// the clock is read only once in a while, and the line redrawn less often
// still: the count costs the scan nothing that can be measured.
#include "scan_progress.h"
#include "../core/status_line.h"

// How often the clock is read: once every this many files.
static const DWORD files_per_clock_reading = 32;
// The least time between two drawings, and before the first one, so that a
// short scan draws none: milliseconds.
static const DWORD redraw_interval = 250;

static DWORD files_examined;
static DWORD files_infected;
static DWORD files_unopened;
static DWORD folders_missed;
static DWORD names_passed_over;
// The first folder missed: a directory's path and a name, each of up to
// MAX_PATH, as a path too long to enter is still named.
static char first_missed[2 * MAX_PATH + 1];
static DWORD files_to_clock_reading;
static DWORD started_at;
static DWORD drawn_at;

void start_progress() {
    files_examined = files_infected = files_unopened = 0;
    folders_missed = names_passed_over = 0;
    files_to_clock_reading = files_per_clock_reading;
    if (status_on_console())
        started_at = drawn_at = GetTickCount();
}

static void put_counts() {
    status_put_count(files_examined, "file examined, ", "files examined, ");
    status_put_decimal(files_infected);
    status_put(" infected");
}

// "scanner: 1200 files examined, 1 infected; d:\Tolvaris\_dev\av\sub"
static void draw(const char* pattern) {
    status_begin();
    put_counts();
    status_put("; ");
    // The folder's path without the "\*.*" of its pattern.
    status_draw(pattern, lstrlenA(pattern) - 1 - search_suffix_length);
}

void count_file(const char* pattern, FileVerdict verdict) {
    files_examined++;
    files_infected += verdict == file_infected;
    files_unopened += verdict == file_unopened;
    if (--files_to_clock_reading != 0)
        return;
    files_to_clock_reading = files_per_clock_reading;
    if (!status_progress_allowed())
        return;
    DWORD now = GetTickCount();
    if (now - drawn_at < redraw_interval)
        return;
    drawn_at = now;
    draw(pattern);
}

void count_missed_folder(const char* directory, int directory_length, const char* name) {
    if (folders_missed++ != 0)
        return;
    int length = 0;
    for (int n = 0; n < directory_length; n++)
        first_missed[length++] = directory[n];
    for (; *name != '\0' && length < (int)sizeof first_missed - 1; name++)
        first_missed[length++] = *name;
    first_missed[length] = '\0';
}

void count_passed_over() {
    names_passed_over++;
}

DWORD missed_folders() {
    return folders_missed;
}

const char* first_missed_folder() {
    return first_missed;
}

// "12.34 s": seconds, and hundredths.
static void put_time(DWORD milliseconds) {
    DWORD hundredths = milliseconds / 10 % 100;
    status_put_decimal(milliseconds / 1000);
    status_put(hundredths < 10 ? ".0" : ".");
    status_put_decimal(hundredths);
    status_put(" s");
}

void end_progress() {
    if (!status_on_console())
        return;
    DWORD elapsed = GetTickCount() - started_at;
    status_begin();
    put_counts();
    status_put(", ");
    status_put_decimal(files_unopened);
    status_put(" could not be opened, ");
    status_put_count(folders_missed, "folder not scanned, ", "folders not scanned, ");
    status_put_count(names_passed_over, "name passed over, in ", "names passed over, in ");
    put_time(elapsed);
    status_end();
}
