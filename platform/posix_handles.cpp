// The table of the standard streams' and the files' handles, which the
// console's calls and the files' share (posix_handles.h).
#include "posix_handles.h"

FileSlot file_slots[file_slot_count];

FileSlot* file_slot(HANDLE handle) {
    return slot_behind(file_slots, handle);
}
