"""Fixture files: samples with a chosen signature window, and sparse giants."""

import functools
import os
import socket
import stat
import sys
import unittest

# The known answers, kept apart from the code they check.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference"))
import forge  # noqa: E402
from known_samples import ROWS  # noqa: E402,F401

WINDOW_OFFSET = 75
WINDOW_LENGTH = 75

# The value of a window of zeros, which no row holds.
ZERO_WINDOW_VALUE = 2538645866


@functools.lru_cache(maxsize=None)
def window(value):
    """75 bytes whose signature value is value."""
    return forge.forge_window(value, b"sigscan test window %d" % value)


def sample(value, size=2 * WINDOW_OFFSET + WINDOW_LENGTH):
    """size bytes (at least 150) holding a window of the given value."""
    head = b"' harmless stand-in ".ljust(WINDOW_OFFSET, b"-")
    data = head + window(value)
    assert size >= len(data)
    return data + b"\n" * (size - len(data))


def clean(size):
    """size bytes whose window, if any, matches no row."""
    return bytes(size)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_sparse(path, size, window_bytes):
    """A file of size bytes, holes but for the window, so it costs no disk."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        f.seek(WINDOW_OFFSET)
        f.write(window_bytes)


# Sizes that a 32-bit size test misjudges: the low word's top bit set, and
# the low word below 150.
GIANT_SIZES = [5 * 2**29, 2**31 + 150, 2**32 + 5]


def fifo(path):
    os.mkfifo(path)


def unix_socket(path):
    """A socket's entry; it stays behind when the socket is closed.

    A socket's address holds at most 107 bytes, fewer than a path in a
    build folder may take, so the socket is bound through a descriptor of
    its folder.
    """
    folder = os.open(os.path.dirname(path) or ".", os.O_PATH | os.O_DIRECTORY)
    try:
        with socket.socket(socket.AF_UNIX) as server:
            server.bind("/proc/self/fd/%d/%s" % (folder, os.path.basename(path)))
    finally:
        os.close(folder)


def dangling_link(path):
    os.symlink("nowhere.vbs", path)


def link_loop(path):
    os.symlink(os.path.basename(path), path)


def null_device(path):
    """A character device like /dev/null; PermissionError where not allowed."""
    os.mknod(path, stat.S_IFCHR | 0o644, os.makedev(1, 3))


def zero_device(path):
    """A character device like /dev/zero; PermissionError where not allowed."""
    os.mknod(path, stat.S_IFCHR | 0o644, os.makedev(1, 5))


def block_device(path):
    """A block device like /dev/loop0; PermissionError where not allowed."""
    os.mknod(path, stat.S_IFBLK | 0o644, os.makedev(7, 0))


# A regular file that claims more bytes than it holds: a kernel attribute
# reports a page whatever its text, so a read of the window comes up short.
SHORT_READING_FILE = "/sys/kernel/uevent_seqnum"


def short_reading_link(path):
    """A link to SHORT_READING_FILE; unittest.SkipTest where there is none."""
    try:
        claimed = os.stat(SHORT_READING_FILE).st_size
    except OSError:
        claimed = 0
    if claimed < 2 * WINDOW_OFFSET:
        raise unittest.SkipTest("no kernel attribute to read short from")
    os.symlink(SHORT_READING_FILE, path)
