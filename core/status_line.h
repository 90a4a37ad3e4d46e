// The lines on standard error beside the report: a notice of what changes
// what was scanned, which goes wherever standard error goes, as other
// tools' warnings do; and for the person at a console (a terminal on
// POSIX) alone, a progress line drawn over itself in place and a closing
// line. The report itself never comes here.
#pragma once

#include "kernel32.h"

// Takes standard error, the program's name from the command line, and
// whether a person is looking. Call once, after console_init.
void status_init();

// Whether standard error is a console, where the progress and the closing
// lines go.
bool status_on_console();

// Whether a progress line may be drawn: standard error is a console, and
// standard output a file or a device that is no console. Report lines on a
// console would tear the progress line and be torn by it, and so would the
// ones that the reader of a pipe or a socket may show on the same screen,
// as a pager or tee does. A process has one console on Windows, so two
// console handles share it; on POSIX a report on any terminal, the same or
// another, gets no progress line.
bool status_progress_allowed();

// Begins a line with the program's name and ": ". The pieces put after it
// show each control character as '?', and a piece that does not fit the
// line's room is cut.
void status_begin();
void status_put(const char* text);
void status_put_decimal(DWORD value);
// Puts count, a blank, and one when count is 1, else more: "1 file",
// "2 files".
void status_put_count(DWORD count, const char* one, const char* more);

// Begins the line that tells that the program takes no arguments and
// ignores the ones it was given; the caller puts what the program does
// instead, and ends the line. False, with nothing begun, when there were
// none.
bool begin_arguments_notice();

// Clears the progress line, then writes the line begun, with its line end,
// on standard error, console or not: the caller of a line for a console
// alone asks status_on_console first.
void status_end();

// Draws the line begun as the progress line, in the place of the last one,
// then tail: a path, of which only the end is shown, after "...", when the
// console's width leaves no room for all of it. The line is kept short of
// the console's width, so that it never wraps, and a row's end is never
// reached. Nothing is drawn unless status_progress_allowed.
void status_draw(const char* tail, int tail_length);

// Clears the progress line, if one is drawn, and leaves the cursor at the
// start of its row, now empty. Anything else that writes on standard error
// while a progress line may be drawn calls it first, so that its line does
// not land on the progress line's row.
void status_clear();

// Clears the progress line for the run's end, after which none is drawn. A
// console control handler may call it, on a thread of its own on Windows,
// in a signal's handler on POSIX, while a line is being drawn.
void status_end_drawing();
