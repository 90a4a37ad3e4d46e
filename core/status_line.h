// The lines for the person at the terminal, on standard error: a notice, a
// progress line drawn over itself in place, and a closing line. Nothing is
// written unless standard error is a console (a terminal on POSIX), so that
// a script, which reads the report and leaves standard error to failures,
// sees no change. The report itself never comes here.
#pragma once

#include "kernel32.h"

// Takes standard error, the program's name from the command line, and
// whether a person is looking. Call once, after console_init.
void status_init();

// Whether standard error is a console. A line begun when it is not is never
// written.
bool status_on_console();

// Whether a progress line may be drawn: standard error is a console and
// standard output is not, since report lines on the same console would tear
// the progress line and be torn by it. A process has one console on
// Windows, so two console handles share it; on POSIX a report on any
// terminal, the same or another, gets no progress line.
bool status_progress_allowed();

// Begins a line with the program's name and ": ". The pieces put after it
// show each control character as '?', and a piece that does not fit the
// line's room is cut.
void status_begin();
void status_put(const char* text);
void status_put_decimal(DWORD value);

// Clears the progress line, then writes the line begun, with its line end.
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
