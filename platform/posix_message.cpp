// The line that a program writes on standard error before it exits.
#include "posix_message.h"
#include "../core/kernel32.h"
#include "../core/message_line.h"
#include "posix_calls.h"

#include <unistd.h>

static const char* program_name = "sigscan";
static MessageLine line;

void message_put(const char* text) {
    line.put_text(text);
}

void message_put_decimal(unsigned long long value) {
    line.put_decimal(value);
}

bool message_put_shown(const char* text, size_t room) {
    return line.put_shown(text, (unsigned)room);
}

void message_name_program(const char* program) {
    program_name = program;
}

// The program's name as it was started, which stands for its module's path:
// the program shows what follows the last separator.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr || nSize == 0)
        return 0;
    DWORD length = 0;
    for (; program_name[length] != '\0' && length < nSize - 1; length++)
        lpFilename[length] = program_name[length];
    lpFilename[length] = '\0';
    return length;
}

void message_begin() {
    if (!message_put_shown(program_name, 40))
        message_put("...");
    message_put(": ");
}

void message_end(int status) {
    line.end_line();
    (void)!posix_calls.write(2, line.text, line.length);
    _exit(status);
}
