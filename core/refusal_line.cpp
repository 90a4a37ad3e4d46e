#include "refusal_line.h"
#include "message_line.h"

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
MessageLine line;
char module_path[MAX_PATH];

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
            line.put_text(cause.words);
            return;
        }
    line.put_text("write error ");
    line.put_decimal(error & APPLICATION_ERROR_BIT ? error & 0xffff : error);
}

} // namespace

void write_refusal_line(unsigned long long bytes_out, DWORD error) {
    line.length = 0;
    if (!line.put_shown(program_name(), name_room))
        line.put_text("...");
    line.put_text(": the output was cut short after ");
    line.put_decimal(bytes_out);
    line.put_text(" bytes: ");
    put_cause(error);
    line.end_line();
    HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    if (errors != nullptr)
        WriteFile(errors, line.text, line.length, &written, nullptr);
}
