"""The harness's walk comparison, on which the reports under Wine rest."""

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
