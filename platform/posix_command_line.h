// The command line, which a POSIX program receives already taken apart.
#pragma once

// Joins argv back into the command line that GetCommandLineA gives, as
// Windows would have passed it: each argument quoted where it must be, for
// the program to split it again into the same words. A line longer than
// Windows allows, 32767 characters, is cut after its last whole argument.
// program stands for argv[0] when the starter gave none. Call once, before
// the program's entry.
void take_command_line(int argc, char** argv, const char* program);
