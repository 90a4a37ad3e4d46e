// The line that a program writes on standard error before it exits.
#include "posix_message.h"
#include "../core/kernel32.h"
#include "../core/shown_byte.h"
#include "posix_calls.h"

#include <unistd.h>

static const char* program_name = "sigscan";
static char line[512];
static size_t line_length;

static void put(const char* text, size_t length) {
    for (size_t n = 0; n < length && line_length < sizeof line - 1; n++)
        line[line_length++] = text[n];
}

void message_put(const char* text) {
    put(text, (size_t)lstrlenA(text));
}

void message_put_decimal(unsigned long long value) {
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put(&digits[--count], 1);
}

bool message_put_shown(const char* text, size_t room) {
    size_t used = 0;
    for (; *text != '\0'; text++) {
        char shown[4];
        size_t size = (size_t)show_byte((unsigned char)*text, shown);
        if (used + size > room)
            return false;
        put(shown, size);
        used += size;
    }
    return true;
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
    line[line_length++] = '\n';
    (void)!posix_calls.write(2, line, line_length);
    _exit(status);
}
