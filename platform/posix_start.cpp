// The process start on POSIX: what Windows gives a console program before its
// entry runs, then the entry that the build names in SIGSCAN_ENTRY.
#include "../core/kernel32.h"
#include "posix_command_line.h"
#include "posix_drives_dir.h"
#include "posix_message.h"
#include "posix_report.h"

extern "C" [[noreturn]] void SIGSCAN_ENTRY();

// The name the program was started by, as a Unix tool names itself in its
// messages: the installed name where it is installed, the build's where it
// was built; SIGSCAN_PROGRAM, the build's, when the starter gave none.
static const char* program_name(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr)
        return SIGSCAN_PROGRAM;
    const char* name = argv[0];
    for (const char* c = argv[0]; *c != '\0'; c++)
        if (*c == '/')
            name = c + 1;
    return *name != '\0' ? name : SIGSCAN_PROGRAM;
}

// The drive path that the program walks, named by the build in SIGSCAN_ROOT.
// A program without one looks up no drive path, so no drives folder, nor
// the variable that names one, changes what it does.
#ifdef SIGSCAN_ROOT
extern "C" const char SIGSCAN_ROOT[];

static void take_drives_dir() {
    load_drives_dir(SIGSCAN_ROOT);
}
#else
static void take_drives_dir() {}
#endif

int main(int argc, char** argv) {
    message_name_program(program_name(argc, argv));
    take_command_line(argc, argv, SIGSCAN_PROGRAM);
    take_drives_dir();
    ignore_write_signals();
    SIGSCAN_ENTRY();
}
