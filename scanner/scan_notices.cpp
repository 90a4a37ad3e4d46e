#include "scan_notices.h"
#include "../core/command_line.h"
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
