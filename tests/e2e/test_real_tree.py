"""The scanner on a real tree of the machine, /usr, with the root a link to
it, on each way it reads its files: ahead through io_uring, ahead with
threads of its own where io_uring is refused, and one open at a time where
threads are refused too. Every report must be the plain path's, byte for
byte, and every scan must end.

A generated tree has none of what a real one has: thousands of small
folders, links to folders, names Windows cannot show. Where the tests run as
root, some scans start with the page cache dropped and one processor kept
busy: the completions then come late and out of order, the schedule under
which the ring once waited for good for a completion that never came.
"""

import contextlib
import os
import subprocess
import sys
import unittest

import harness

REAL_TREE = "/usr"
# What tests/refuse refuses for each way of reading.
READ_PATHS = {"ring": (), "threads": ("io_uring",), "plain": ("io_uring", "threads")}
# A warm scan of /usr takes seconds; a cold one, on a slow disk, minutes. A
# scan that waits for good is ended here and fails the case.
SCAN_TIMEOUT = 600 * harness.TIME_SCALE
DROP_CACHES = "/proc/sys/vm/drop_caches"


def can_drop_caches():
    return os.geteuid() == 0 and os.access(DROP_CACHES, os.W_OK)


def drop_caches():
    os.sync()
    with open(DROP_CACHES, "w") as control:
        control.write("3\n")


@contextlib.contextmanager
def busy_processor():
    """One processor kept busy by a process that spins, as another build on
    the machine would."""
    spinner = subprocess.Popen([sys.executable, "-c", "while True: pass"])
    try:
        yield
    finally:
        spinner.kill()
        spinner.wait()


def first_difference(report, expected):
    """The first line where report and expected part, for a failure's
    message: the reports are megabytes long."""
    lines, wanted = report.splitlines(keepends=True), expected.splitlines(keepends=True)
    for number, (line, want) in enumerate(zip(lines, wanted), 1):
        if line != want:
            return "line %d: %r, where the plain path has %r" % (number, line, want)
    return "%d lines, where the plain path has %d" % (len(lines), len(wanted))


@unittest.skipIf(harness.WINE, "a Windows program scans no POSIX tree")
@unittest.skipIf(harness.EMULATOR, "an emulated scan of a whole tree takes too long")
@unittest.skipIf(harness.SANITIZED, "a sanitized scan of a whole tree takes too long")
@unittest.skipUnless(os.path.isdir(REAL_TREE), "no %s here" % REAL_TREE)
class RealTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        root = harness.empty_scanner_root()
        os.rmdir(root)
        os.symlink(REAL_TREE, root)

    def scan(self, path):
        report, code = harness.run(harness.SCANNER, timeout=SCAN_TIMEOUT,
                                   refused=READ_PATHS[path])
        self.assertEqual(code, 0)
        return report

    def assert_plain_report(self, report):
        """The tree may change while the scans run, as when a Python program
        run as root writes its caches below it: a report that differs from
        the plain path's is compared again with a plain scan made after it."""
        if report != self.plain:
            self.plain = self.scan("plain")
        self.assertTrue(report == self.plain, first_difference(report, self.plain))

    def test_each_way_of_reading_gives_the_plain_paths_report(self):
        self.plain = self.scan("plain")
        self.assertGreater(self.plain.count(b"\r\n"), 1000, "%s holds few files" % REAL_TREE)
        for path in ("ring", "threads"):
            with self.subTest(path):
                self.assert_plain_report(self.scan(path))

    @unittest.skipUnless(can_drop_caches(), "dropping the page cache takes root")
    def test_cold_scans_on_a_busy_machine_end_with_the_plain_paths_report(self):
        self.plain = self.scan("plain")
        # The ring twice, since the schedule that held it came about once in
        # a few scans.
        for number, path in enumerate(("ring", "threads", "ring")):
            with self.subTest(path, scan=number), busy_processor():
                drop_caches()
                report = self.scan(path)
            self.assert_plain_report(report)


if __name__ == "__main__":
    unittest.main()
