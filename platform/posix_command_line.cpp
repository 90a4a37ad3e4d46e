// GetCommandLineA: argv joined back into one line.
//
// Windows splits a line into arguments by the C runtime's rules: blanks
// separate them, '"' begins and ends a quoted stretch, and backslashes count
// only right before a '"', where 2n of them stand for n and 2n+1 for n and a
// literal '"'. The program's path is split by a simpler rule, with no
// escapes: it ends at the next '"' when it begins with one, else at the
// first blank.
#include "posix_command_line.h"
#include "../core/kernel32.h"

// The longest command line Windows passes, and its NUL.
static char command_line[32768];
static unsigned length;

static bool put(char c) {
    if (length + 1 >= sizeof command_line)
        return false;
    command_line[length++] = c;
    return true;
}

static bool put_repeated(char c, unsigned count) {
    for (unsigned n = 0; n < count; n++)
        if (!put(c))
            return false;
    return true;
}

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v';
}

// Whether word is empty or holds a blank, or holds a '"' where quote counts.
static bool needs_quotes(const char* word, bool quote_counts) {
    if (*word == '\0')
        return true;
    for (; *word != '\0'; word++)
        if (is_blank(*word) || (quote_counts && *word == '"'))
            return true;
    return false;
}

// A path can hold no '"' on Windows, and its rule has no escape for one, so
// one is left out.
static bool put_program(const char* path) {
    bool quoted = needs_quotes(path, false);
    if (quoted && !put('"'))
        return false;
    for (; *path != '\0'; path++)
        if (*path != '"' && !put(*path))
            return false;
    return !quoted || put('"');
}

static bool put_argument(const char* word) {
    if (!needs_quotes(word, true)) {
        for (; *word != '\0'; word++)
            if (!put(*word))
                return false;
        return true;
    }
    if (!put('"'))
        return false;
    unsigned backslashes = 0;
    for (; *word != '\0'; word++) {
        if (*word == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes before a '"' are doubled, and the '"' escaped.
        unsigned count = *word == '"' ? 2 * backslashes + 1 : backslashes;
        if (!put_repeated('\\', count) || !put(*word))
            return false;
        backslashes = 0;
    }
    // The closing '"' must not be taken as escaped.
    return put_repeated('\\', 2 * backslashes) && put('"');
}

void take_command_line(int argc, char** argv, const char* program) {
    length = 0;
    put_program(argc > 0 && argv[0] != nullptr ? argv[0] : program);
    for (int n = 1; n < argc; n++) {
        unsigned whole = length;
        if (!put(' ') || !put_argument(argv[n])) {
            length = whole;
            break;
        }
    }
    command_line[length] = '\0';
}

LPSTR WINAPI GetCommandLineA() {
    return command_line;
}
