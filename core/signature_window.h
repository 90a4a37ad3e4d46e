// The signature window: the 75 bytes of a file from offset 75, over which both
// programs compute the signature value.
#pragma once

#include "kernel32.h"

constexpr LONG window_offset = 75;
constexpr LONG window_length = 75;

enum WindowState {
    window_absent,     // the file is shorter than 150 bytes and was not read
    window_present,    // the whole window is in the buffer
    window_unreadable, // the read failed or came up short
};

// Reads an open file's window into buffer, judging the file by its whole
// size, so that one of 2 GiB or more is not taken for a short one.
WindowState read_window(HANDLE file, void* buffer);
