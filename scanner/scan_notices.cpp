#include "scan_notices.h"
#include "../core/status_line.h"
#include "scan_root.h"

void notice_arguments(const char* root) {
    if (!begin_arguments_notice())
        return;
    status_put("it scans ");
    put_root(root);
    status_put("; ");
    put_other_tree_hint();
    status_end();
}

void notice_nothing_to_scan(const char* root) {
    status_begin();
    status_put("nothing to scan: cannot list ");
    put_root(root);
    status_put("; ");
    put_other_tree_hint();
    status_end();
}

void notice_missed_folders(DWORD count, const char* first) {
    if (count == 0)
        return;
    status_begin();
    status_put_count(count, "folder was", "folders were");
    status_put(" not scanned (no right to list it, too few descriptors, or too deep a path); ");
    status_put(count == 1 ? "it is " : "the first is ");
    put_root(first);
    status_end();
}
