/*
 * Reads the program's name, and whether arguments follow, from a raw command line; path_end finds
 * where the path stops, and both public functions start from that point.
 */
#include "command_line.h"

static const char program_suffix[] = ".exe";
static const int program_suffix_length = sizeof program_suffix - 1;

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The program's path runs to the next '"' when it begins with one, with no
// escapes, since a path holds no '"'; otherwise to the first blank.
static const char* path_end(const char* line, bool quoted) {
    const char* end = line + (quoted ? 1 : 0);
    while (*end != '\0' && (quoted ? *end != '"' : !is_blank(*end)))
        end++;
    return end;
}

static char lower_case(char c) {
    // Setting bit 0x20 turns only ASCII capitals to lower case; every other byte passes unchanged.
    return c >= 'A' && c <= 'Z' ? (char)(c | 0x20) : c;
}

static bool ends_in_suffix(const char* text, int length) {
    // A path that is only ".exe" keeps it, so the name is never left empty.
    if (length <= program_suffix_length)
        return false;
    for (int n = 0; n < program_suffix_length; n++)
        if (lower_case(text[length - program_suffix_length + n]) != program_suffix[n])
            return false;
    return true;
}

ProgramName command_line_program(const char* line) {
    bool quoted = line[0] == '"';
    const char* start = line + (quoted ? 1 : 0);
    const char* end = path_end(line, quoted);
    // For example, C:\bin\Tool.EXE leaves start at Tool.EXE, length 8, which the suffix check cuts
    // to 4.
    for (const char* c = start; c < end; c++)
        if (*c == '\\' || *c == '/')
            start = c + 1;
    int length = (int)(end - start);
    if (ends_in_suffix(start, length))
        length -= program_suffix_length;
    return {start, length};
}

bool command_line_has_arguments(const char* line) {
    bool quoted = line[0] == '"';
    const char* rest = path_end(line, quoted);
    // An unclosed quote leaves rest on the NUL, which reads as no arguments.
    if (quoted && *rest == '"')
        rest++;
    while (is_blank(*rest))
        rest++;
    return *rest != '\0';
}
