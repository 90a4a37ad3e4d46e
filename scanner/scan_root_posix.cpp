// On POSIX a drive is a folder below the drives folder, which the user may
// choose, and a person looking for the root needs its POSIX path.
#include "../core/status_line.h"
#include "path_text.h"
#include "scan_root.h"

// The drive's folder; a drives folder too long for it is not named.
static char drive_folder[1024];
// The root's path below its drive, '/' between its parts.
static PathText below_drive;

void put_root(const char* root) {
    status_put(root);
    const char drive[] = {root[0], ':', '\0'};
    int length = lstrlenA(root) - 2;
    // A folder missed for the length of its path may be longer than one.
    if (length >= (int)sizeof below_drive ||
        QueryDosDeviceA(drive, drive_folder, sizeof drive_folder) == 0)
        return;
    for (int n = 0; n < length; n++)
        below_drive[n] = root[2 + n] == '\\' ? '/' : root[2 + n];
    below_drive[length] = '\0';
    status_put(", which is ");
    status_put(drive_folder);
    status_put(below_drive);
    status_put(" here");
}

void put_other_tree_hint() {
    status_put("to scan another folder, set SIGSCAN_DRIVES_DIR (see man sigscan-scanner)");
}
