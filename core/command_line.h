// The command line as GetCommandLineA gives it, read as a Windows program
// reads it. Neither program takes arguments; one given is told of, and the
// run goes on as if none were.
#pragma once

#include "kernel32.h"

struct ProgramName {
    const char* text;
    int length;
};

// The last part of the program's path, after its last '\' or '/', without
// the quotes around the path and without an ending ".exe" in any case.
ProgramName command_line_program(const char* line);

// Whether anything but blanks follows the program's path.
bool command_line_has_arguments(const char* line);
