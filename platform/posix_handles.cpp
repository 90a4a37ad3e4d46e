// The table of file handles: the standard streams and the files that
// CreateFileA opens.
#include "posix_handles.h"

FileSlot file_slots[file_slot_count];

FileSlot* file_slot(HANDLE handle) {
    for (FileSlot& slot : file_slots)
        if (handle == &slot)
            return slot.in_use ? &slot : nullptr;
    return nullptr;
}
