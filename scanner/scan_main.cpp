// scanner: walks "d:\Tolvaris\_dev\av" and prints one report line per file.
#include "../core/console.h"
#include "../core/status_line.h"
#include "scan_notices.h"
#include "scan_progress.h"
#include "walk_directory.h"

// Known by name to the POSIX layer, which looks for it below a drives
// folder given at run time.
extern "C" const char scan_root[] = "d:\\Tolvaris\\_dev\\av";
static_assert(sizeof scan_root + 1 + search_suffix_length <= MAX_PATH,
              "the root's search pattern must fit MAX_PATH");

extern "C" [[noreturn]] void scan_main() {
    console_init();
    console_use_utf8_code_page();
    status_init();
    notice_arguments(scan_root);
    start_progress();
    if (!walk_tree(scan_root))
        notice_nothing_to_scan(scan_root);
    notice_missed_folders(missed_folders(), first_missed_folder());
    end_progress();
    console_exit();
}
