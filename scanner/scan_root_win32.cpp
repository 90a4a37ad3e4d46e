// On Windows the root is where its path says, and a person can put another
// folder there, or give one the root's drive letter.
#include "../core/status_line.h"
#include "scan_root.h"

void put_root(const char* root) {
    status_put(root);
}

void put_other_tree_hint() {
    status_put("to scan another folder, link it there (mklink /j), or give a folder drive d: "
               "(subst)");
}
