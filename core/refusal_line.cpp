#include "refusal_line.h"
#include "shown_byte.h"

namespace {

struct Cause {
    DWORD error;
    const char* words;
};

// The causes that users meet, in the words that a Linux user knows them by.
const Cause causes[] = {
    {ERROR_DISK_FULL, "no space left on the device"},
    {ERROR_HANDLE_DISK_FULL, "no space left on the device"},
    {ERROR_DISK_QUOTA_EXCEEDED, "the disk quota is used up"},
    {ERROR_FILE_TOO_LARGE, "the file reached its size limit"},
    {ERROR_IO_DEVICE, "input/output error"},
    {ERROR_NOT_READY, "the device is not ready"},
    // A handle open only for reading, or none at all.
    {ERROR_INVALID_HANDLE, "standard output is not open for writing"},
    {ERROR_ACCESS_DENIED, "writing was refused: permission denied"},
    // An output that takes only writes of some sizes or alignments, as a
    // file opened for direct I/O does.
    {ERROR_INVALID_PARAMETER, "the output takes no write of this size"},
    {WSAEMSGSIZE, "the output takes no message this long"},
    {ERROR_WRITE_FAULT, "the output took no more bytes"},
};

const unsigned name_room = 40;
char line[512];
unsigned line_length;
char module_path[MAX_PATH];

void put(const char* text, unsigned length) {
    for (unsigned n = 0; n < length && line_length < sizeof line - 1; n++)
        line[line_length++] = text[n];
}

void put_text(const char* text) {
    put(text, (unsigned)lstrlenA(text));
}

void put_decimal(unsigned long long value) {
    char digits[20];
    unsigned count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        put(&digits[--count], 1);
}

// The name as it would show, or as much of it as fits name_room, then "...".
void put_shown_name(const char* name) {
    unsigned used = 0;
    for (; *name != '\0'; name++) {
        char shown[4];
        unsigned size = (unsigned)show_byte((unsigned char)*name, shown);
        if (used + size > name_room) {
            put_text("...");
            return;
        }
        put(shown, size);
        used += size;
    }
}

// The file name of the program's path, after its last separator.
const char* program_name() {
    if (GetModuleFileNameA(nullptr, module_path, sizeof module_path) == 0)
        return "sigscan";
    const char* name = module_path;
    for (const char* c = module_path; *c != '\0'; c++)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    return name;
}

void put_cause(DWORD error) {
    for (const Cause& cause : causes)
        if (cause.error == error) {
            put_text(cause.words);
            return;
        }
    put_text("write error ");
    put_decimal(error & APPLICATION_ERROR_BIT ? error & 0xffff : error);
}

} // namespace

void write_refusal_line(unsigned long long bytes_out, DWORD error) {
    line_length = 0;
    put_shown_name(program_name());
    put_text(": the output was cut short after ");
    put_decimal(bytes_out);
    put_text(" bytes: ");
    put_cause(error);
    line[line_length++] = '\n';
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    if (errors != nullptr)
        WriteFile(errors, line, line_length, &written, nullptr);
}
