"""The harness's walk comparison, on which the reports under Wine rest, and
its reading of strace logs, on which the tests of the ways files are read
rest."""

import os
import tempfile
import unittest

import harness

ROOT = b"d:\\r\\"


def report(*paths):
    return b"".join(ROOT + path + b" - ok\r\n" for path in paths)


# Reports that a depth-first walk, files first, can print.
WALKS = [
    report(),
    report(b"b", b"a"),
    report(b"a", b"s\\x", b"s\\t\\y", b"u\\z"),
    report(b"a", b"u\\z", b"s\\x", b"s\\t\\y"),
    report(b"s\\t\\y", b"s\\t\\w\\v"),
]

# Reports that no such walk prints, each for one reason.
NOT_WALKS = [
    ("a file after a subdirectory", report(b"s\\x", b"a")),
    ("a directory's files split", report(b"a", b"s\\x", b"b")),
    ("a subtree split", report(b"s\\x", b"u\\z", b"s\\t\\y")),
    ("no line end", (ROOT + b"a - ok")),
    ("a bare line feed", (ROOT + b"a - ok\n")),
    ("no verdict", (ROOT + b"a\r\n")),
]


class WalkTest(unittest.TestCase):
    def test_walks(self):
        for walk in WALKS:
            with self.subTest(walk):
                self.assertIsNone(harness.walk_problem(walk))

    def test_not_walks(self):
        for reason, walk in NOT_WALKS:
            with self.subTest(reason):
                self.assertIsNotNone(harness.walk_problem(walk))

    def test_same_walk_in_another_order(self):
        harness.assert_same_walk(self, WALKS[2], WALKS[3])

    def test_other_lines_differ(self):
        with self.assertRaises(AssertionError):
            harness.assert_same_walk(self, report(b"a", b"b"), report(b"a", b"c"))
        with self.assertRaises(AssertionError):
            harness.assert_same_walk(self, report(b"a"), report(b"a", b"a"))


# Two threads whose calls cross, as strace -f logs them.
CROSSED_CALLS = """\
100 execve("/s", ["/s"], 0x7ffd /* 3 vars */) = 0
100 clone(child_stack=0x7f00, flags=CLONE_VM|CLONE_THREAD|CLONE_SYSVSEM) = 101
101 openat(3, "a", O_RDONLY|O_NOFOLLOW <unfinished ...>
100 clone3({flags=CLONE_VM|CLONE_THREAD, stack=0x7f00}, 88) = -1 ENOSYS (Function not implemented)
101 <... openat resumed>)             = 4
100 openat(3, "b", O_RDONLY)          = -1 ENOENT (No such file or directory)
101 exit(0)                           = ?
101 +++ exited with 0 +++
100 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---
"""


class TracedCallsTest(unittest.TestCase):
    def test_a_call_crossed_by_another_thread_s_is_one_call(self):
        with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
            log = os.path.join(logs, "log")
            with open(log, "w") as f:
                f.write(CROSSED_CALLS)
            self.assertEqual(harness.traced_calls(log), [
                (100, "execve", '"/s", ["/s"], 0x7ffd /* 3 vars */', 0),
                (100, "clone", "child_stack=0x7f00, flags=CLONE_VM|CLONE_THREAD|CLONE_SYSVSEM",
                 101),
                (100, "clone3", "{flags=CLONE_VM|CLONE_THREAD, stack=0x7f00}, 88", -1),
                (101, "openat", '3, "a", O_RDONLY|O_NOFOLLOW', 4),
                (100, "openat", '3, "b", O_RDONLY', -1),
            ])
