// Console output: the one way both programs print. Text goes out at once, in
// call order, exactly as given.
#pragma once

#include "kernel32.h"

// Fetches the standard handles. Ends the process silently with exit code 0
// when either is missing, so it must come before anything else.
void console_init();

// Writes count bytes of text to standard output, at once, and returns
// nothing: a write that fails is lost without notice, since the report has no
// other place to go. A console takes them through WriteConsoleA; a file or a
// pipe, which WriteConsoleA refuses without writing a byte, gets them through
// WriteFile instead. A write that stopped halfway is not repeated, so no byte
// is ever printed twice.
void write_console(const char* text, DWORD count);

// Writes a NUL-terminated text without its NUL.
void print_text(const char* text);

// Has the console show text in the ANSI code page, the one every name comes
// in, until console_restore_code_page. Changes nothing when there is no
// console or it already does.
void console_use_ansi_code_page();

// Gives the console back the code page it had before.
void console_restore_code_page();
