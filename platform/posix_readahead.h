// Read-ahead: while the walk works through a directory's listing, the
// signature windows of the regular files it is about to examine are already
// being fetched, through io_uring, or by worker threads where io_uring is
// refused. Without either every call answers "nothing read ahead", and
// CreateFileA opens each file itself.
#pragma once

#include "../core/signature_window.h"

#include <errno.h>
#include <fcntl.h>

// How a file is opened, by the read-ahead or by CreateFileA: never blocking
// on it, nor making it the process's terminal.
constexpr int file_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How a name that the listing calls a regular file is opened, on every path:
// without following a link, since a link renamed over the file after the
// listing may lead to a FIFO or a device. Such a link fails the open with
// ELOOP, and CreateFileA then treats it as a listed link.
constexpr int regular_file_open_flags = file_open_flags | O_NOFOLLOW;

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

// An entry's place in the walk's order: every entry of the listings read
// ahead, numbered in turn across them; unplaced for an entry of no such
// listing. 64 bits, so that the numbers never wrap and a place never stands
// for two entries.
typedef unsigned long long Place;
constexpr Place unplaced = 0;

// Begins fetching for the entries of directory listed in [entries, end):
// the regular files that the walk does not pass over. A listing read ahead
// before is ended first. The entries must stay in place, and the directory
// open, until readahead_end. The place of the listing's first entry, the
// others following it in listing order; unplaced when nothing is read
// ahead.
Place readahead_begin(int directory, const char* entries, const char* end);

// What was fetched for the entry at place, taken from the read-ahead;
// entries placed before it and never asked for are dropped.
void readahead_take(Place place, Fetched& fetched);

// Drops what the read-ahead still holds and waits until no job uses the
// directory or its listing any more.
void readahead_end();

// For an open that found no descriptor free: waits until the jobs under way
// give theirs back. False when none may have held one, so that trying again
// gains nothing.
bool readahead_give_back_descriptors();

// For an open that still finds none free: the engine gives back its own,
// and is given up. False when it holds none.
bool readahead_give_back_own_descriptor();

// An open of the walk's, by open(), which gives a descriptor, or -1 with
// errno set: where none is free, the read-ahead gives back what it holds and
// the open is tried again (the descriptor policy, posix_readahead.cpp).
template <typename Open> int open_freeing_descriptors(Open open) {
    int fd = open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && readahead_give_back_descriptors())
        fd = open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && readahead_give_back_own_descriptor())
        fd = open();
    return fd;
}
