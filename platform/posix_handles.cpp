// The table of file handles: the standard streams and the files that
// CreateFileA opens.
#include "posix_handles.h"

FileSlot file_slots[file_slot_count];

FileSlot* file_slot(HANDLE handle) {
    return slot_behind(file_slots, handle);
}
