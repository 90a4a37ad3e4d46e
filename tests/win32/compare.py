"""Compares the 32-bit executables' output on examples/ with the Linux build's.

    python3 tests/win32/compare.py LINUX WIN32 DRIVES

LINUX and WIN32 each hold sigtool.out and scanner.out; DRIVES is the folder
whose d/ is drive d:. sigtool must print the same bytes. scanner must print
the same lines, in whatever order, since Wine lists a folder by name and
Linux in the file system's order (the end-to-end tests check the walk's
order). Wine leaves a dangling symbolic link out of a listing, where the
Linux build reports it "error opening"; such a line is shown and passed over.
"""

import os
import sys
from collections import Counter


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def dangling(drives, line):
    path = line.split(b" - ", 1)[0]
    local = os.path.join(drives, path[:1].lower(), *path[3:].split(b"\\"))
    return os.path.islink(local) and not os.path.exists(local)


def main():
    linux, win32, drives = (os.fsencode(arg) for arg in sys.argv[1:4])
    same = True
    sigtool = [read(folder, b"sigtool.out") for folder in (linux, win32)]
    if sigtool[0] == sigtool[1]:
        print("sigtool: the same bytes, %r" % sigtool[0])
    else:
        print("sigtool: Linux prints %r, the 32-bit build %r" % tuple(sigtool))
        same = False

    linux_lines = Counter(read(linux, b"scanner.out").splitlines(keepends=True))
    win32_lines = Counter(read(win32, b"scanner.out").splitlines(keepends=True))
    for line in sorted(linux_lines - win32_lines):
        if dangling(drives, line):
            print("scanner: only Linux prints %r, as Wine lists no dangling link" % line)
            del linux_lines[line]
    if linux_lines == win32_lines:
        print("scanner: the same %d lines" % sum(win32_lines.values()))
    else:
        for build, lines, others in (("Linux", linux_lines, win32_lines),
                                     ("32-bit", win32_lines, linux_lines)):
            for line in sorted(lines - others):
                print("scanner: only %s prints %r" % (build, line))
        same = False
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
