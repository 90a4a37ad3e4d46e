// The process start on POSIX: what Windows gives a console program before its
// entry runs, then the entry that the build names in SIGSCAN_ENTRY.
#include "../core/kernel32.h"
#include "posix_path.h"

#include <signal.h>

extern "C" [[noreturn]] void SIGSCAN_ENTRY();

int main() {
    load_drives_dir();
    // On Windows a write to a closed pipe, or past what a file may hold,
    // fails; it does not end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    SIGSCAN_ENTRY();
}
