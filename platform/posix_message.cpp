// The line that a program writes on standard error before it exits.
#include "posix_message.h"
#include "../core/kernel32.h"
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

// The bytes that stand for c in shown, and their count.
static size_t show_byte(unsigned char c, char shown[4]) {
    static const char named[] = "\n\r\t\\'";
    static const char letters[] = "nrt\\'";
    static const char hex[] = "0123456789abcdef";
    for (size_t n = 0; named[n] != '\0'; n++)
        if (c == (unsigned char)named[n]) {
            shown[0] = '\\';
            shown[1] = letters[n];
            return 2;
        }
    if (c >= 0x20 && c < 0x7f) {
        shown[0] = (char)c;
        return 1;
    }
    shown[0] = '\\';
    shown[1] = 'x';
    shown[2] = hex[c >> 4];
    shown[3] = hex[c & 15];
    return 4;
}

bool message_put_shown(const char* text, size_t room) {
    size_t used = 0;
    for (; *text != '\0'; text++) {
        char shown[4];
        size_t size = show_byte((unsigned char)*text, shown);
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
