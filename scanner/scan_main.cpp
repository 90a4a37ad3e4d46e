// scanner: walks "d:\Tolvaris\_dev\av" and prints one report line per file.
#include "../core/console.h"
#include "walk_directory.h"

static const char root_path[] = "d:\\Tolvaris\\_dev\\av";
static_assert(sizeof root_path + 1 + search_suffix_length <= MAX_PATH,
              "the root's search pattern must fit MAX_PATH");

extern "C" [[noreturn]] void scan_main() {
    console_init();
    console_use_utf8_code_page();
    walk_tree(root_path);
    console_restore_code_page();
    ExitProcess(0);
}
