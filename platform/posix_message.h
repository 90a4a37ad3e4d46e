// The one line that a program writes on standard error when its host keeps
// it from its work, before it exits. The line is built in pieces; a piece
// that does not fit is cut, and the line end always has its byte, so that no
// value, however long or strange, makes more than one line.
#pragma once

#include <stddef.h>

// Names the program, as it was started, at the head of the line;
// "sigscan" until then.
void message_name_program(const char* program);

// Begins the line: the program's name, shown as message_put_shown shows
// text and cut at 40 bytes, since a program's name is short and a longer one
// was chosen by its starter; then ": ".
void message_begin();

void message_put(const char* text);

void message_put_decimal(unsigned long long value);

// Puts text shown byte by byte as a C string would write it, so that a
// control byte forges no line and gives a terminal no escape, and a '\r'
// that an editor left at the end of a setting can be seen; at most room
// bytes of it. False when text was cut there: a long value is still known by
// how it begins.
bool message_put_shown(const char* text, size_t room);

// Writes the line on standard error and ends the process with status.
[[noreturn]] void message_end(int status);
