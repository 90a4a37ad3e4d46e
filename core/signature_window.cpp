#include "signature_window.h"

// Filled by every read; the count is checked, not kept.
static DWORD bytes_read;

WindowState read_window(HANDLE file, void* buffer) {
    DWORD size_high = 0;
    DWORD size_low = GetFileSize(file, &size_high);
    unsigned long long size = (unsigned long long)size_high << 32 | size_low;
    if (size < (unsigned long long)(window_offset + window_length))
        return window_absent;
    SetFilePointer(file, window_offset, nullptr, FILE_BEGIN);
    BOOL read = ReadFile(file, buffer, window_length, &bytes_read, nullptr);
    // A partial window would be judged on stale or zero bytes.
    if (!read || bytes_read != (DWORD)window_length)
        return window_unreadable;
    return window_present;
}
