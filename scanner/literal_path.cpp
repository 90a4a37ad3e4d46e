#include "literal_path.h"

// The names of devices that a plain path opens in place of a file, with or
// without an extension. COM and LPT with a digit are found apart.
static const char* const device_names[] = {"CON",    "PRN",     "AUX",   "NUL",
                                           "CONIN$", "CONOUT$", "CLOCK$"};

static char upper_case(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// word is in capitals; letters match in either case, as Windows matches them.
static bool is_word(const char* text, int length, const char* word) {
    for (int n = 0; n < length; n++)
        if (word[n] == '\0' || upper_case(text[n]) != word[n])
            return false;
    return word[length] == '\0';
}

// Windows takes the superscripts one, two and three for port digits too. They
// are one byte in Latin-1 and two in UTF-8, the code page the programs ask
// for; a byte that means something else in another code page only costs a
// path its prefix.
static bool is_port_digit(const char* text, int length) {
    if (length == 2 && text[0] == '\xC2') {
        text++;
        length--;
    }
    char c = text[0];
    return length == 1 && ((c >= '0' && c <= '9') || c == '\xB9' || c == '\xB2' || c == '\xB3');
}

// "nul", "NUL.vbs", "com1.tar.gz", and "nul .txt" to be safe: the name up to
// its first dot, without the spaces before it.
static bool is_device_name(const char* name, int length) {
    int base = 0;
    while (base < length && name[base] != '.')
        base++;
    while (base > 0 && name[base - 1] == ' ')
        base--;
    for (const char* device : device_names)
        if (is_word(name, base, device))
            return true;
    return base > 3 && (is_word(name, 3, "COM") || is_word(name, 3, "LPT")) &&
           is_port_digit(name + 3, base - 3);
}

// Every name is checked, not only the last: Windows looks for devices in the
// last one alone, but a folder's own path ends in its name too.
static bool is_rewritten(const char* name, int length) {
    if (length == 0)
        return false;
    char last = name[length - 1];
    return last == '.' || last == ' ' || is_device_name(name, length);
}

static bool needs_literal_form(const char* path) {
    const char* name = path;
    for (;;) {
        const char* end = name;
        while (*end != '\0' && *end != '\\')
            end++;
        if (is_rewritten(name, (int)(end - name)))
            return true;
        if (*end == '\0')
            return false;
        name = end + 1;
    }
}

static bool is_drive_path(const char* path) {
    char letter = upper_case(path[0]);
    return letter >= 'A' && letter <= 'Z' && path[1] == ':' && path[2] == '\\';
}

const char* path_for_windows(const char* path, PathText& literal) {
    if (!is_drive_path(path) || !needs_literal_form(path + 3))
        return path;
    int length = lstrlenA(path);
    if (literal_path_prefix_length + length > max_path_length)
        return nullptr;
    append_text(append_text(literal, literal_path_prefix, literal_path_prefix_length), path,
                length + 1);
    return literal;
}
