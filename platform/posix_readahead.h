// Read-ahead: while the walk works through a directory's listing, the
// signature windows of the regular files it is about to examine are already
// being fetched, through io_uring, or by worker threads where io_uring is
// refused. Without either every call answers "nothing read ahead", and
// CreateFileA opens each file itself.
#pragma once

#include "../core/signature_window.h"

#include <fcntl.h>

// How a file is opened for its window, by the read-ahead or by CreateFileA:
// never blocking on it, nor making it the process's terminal. A file that
// the listing calls regular adds O_NOFOLLOW on both paths, since a link
// renamed over it after the listing may lead to a FIFO or a device.
constexpr int file_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What was fetched for one listed entry.
struct Fetched {
    enum Outcome {
        not_fetched, // nothing is known: open the file as usual
        not_regular, // what the name led to is no regular file
        fetched,     // size holds the file's size, and for a file of a
                     // whole window, window the bytes read
    } outcome;
    unsigned long long size;
    int window_read; // bytes read at window_offset, or -errno; 0 when not read
    unsigned char window[window_length];
};

// Begins fetching for the entries of directory listed in [entries, end):
// the regular files that the walk does not pass over. A listing read ahead
// before is ended first. The entries must stay in place, and the directory
// open, until readahead_end.
void readahead_begin(int directory, const char* entries, const char* end);

// What was fetched for the entry of directory's listing whose name is at
// name, taken from the read-ahead; entries listed before it and never asked
// for are dropped.
void readahead_take(int directory, const char* name, Fetched& fetched);

// Drops what the read-ahead still holds and waits until no job uses the
// directory or its listing any more.
void readahead_end();

// Waits until the jobs under way give their descriptors back, for an open
// that found none free. False when none may have held one, so that trying
// again gains nothing.
bool readahead_give_back_descriptors();

// For an open that still finds no descriptor free once the jobs gave theirs
// back: the engine gives back its own, and the read-ahead goes on without
// it. False when it holds none.
bool readahead_give_back_own_descriptor();
