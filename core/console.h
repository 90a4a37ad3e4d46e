// Console output: the one way both programs print. What a caller may rely on
// is order and wholeness: text goes out in call order, exactly as given, each
// piece whole and no byte twice, unless the output itself fails. When it goes
// out depends on the output: a console shows it at once, while a file or a
// pipe may get it in blocks (on POSIX, of 64 KiB), the last of them when the
// program ends through console_exit.
#pragma once

#include "kernel32.h"

// Fetches standard output, and sets the handler that ends the run on
// Ctrl-C, Ctrl-Break or a closed console with STATUS_CONTROL_C_EXIT (on
// POSIX, by the signal), clearing the progress line first. A process
// without a standard output ends here as one whose output refused the
// report (report_cut_status and its line). Must come before anything else.
void console_init();

// Writes count bytes of text to standard output. A console takes them
// through WriteConsoleA; a file or a pipe, which WriteConsoleA refuses
// without writing a byte, gets them through WriteFile instead, the rest of
// them again where a write took only part. Where the output refuses them,
// the run ends here, as the head of console.cpp says: with exit code 0 when
// the reader has gone, else with one line on standard error and
// report_cut_status (refusal_line.h). No byte is ever printed twice.
void write_console(const char* text, DWORD count);

// Writes a NUL-terminated text without its NUL.
void print_text(const char* text);

// Has the console show UTF-8 until the process ends, when UTF-8 is
// the ANSI code page that every name comes in (the programs' manifest asks
// for it where Windows offers it). Changes nothing on an older Windows, where
// the console keeps showing what it always showed, nor when there is no
// console or it already shows UTF-8.
void console_use_utf8_code_page();

// Ends the process once the output has taken everything printed, with exit
// code 0, or as write_console ends it when the output refuses the rest. Gives
// the console back the code page it had before console_use_utf8_code_page.
[[noreturn]] void console_exit();
