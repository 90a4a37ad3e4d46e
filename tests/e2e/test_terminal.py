"""What the programs tell a person at the terminal, on standard error: the
arguments they ignore, a root that cannot be listed, the scan's progress and
its closing line; and that nothing of it reaches a script, nor the report."""

import os
import re
import subprocess
import tempfile
import unittest

import fixtures
import harness
from fixtures import ROWS
from harness import SCANNER, SIGTOOL
from terminal import COLUMNS, Screen, run_on_terminal


def _name(program):
    name = os.path.basename(program)
    return name[:-len(".exe")] if name.lower().endswith(".exe") else name


SCANNER_NAME = _name(SCANNER)
SIGTOOL_NAME = _name(SIGTOOL)
ROOT = "d:\\Tolvaris\\_dev\\av"
if harness.WINE:
    HINT = "to scan another folder, link it there (mklink /j), or give a folder drive d: (subst)"
else:
    HINT = "to scan another folder, set SIGSCAN_DRIVES_DIR (see man sigscan-scanner)"

# Argument lists that the programs must see as arguments, each as a shell
# would pass it.
ARGUMENTS = [("~/Downloads",), ("a", "b c"), ("",), ('say "hi"\\',)]

PROGRESS = re.compile(r"(\S+): (\d+) files examined, (\d+) infected; (.*)")
SUMMARY = re.compile(r"(\S+): (\d+) files examined, (\d+) infected, (\d+) could not be opened, "
                     r"in (\d+)\.(\d\d) s")


def root_shown(drives_dir):
    """The root as the notices name it."""
    if harness.WINE:
        return ROOT
    return "%s, which is %s/d/Tolvaris/_dev/av here" % (ROOT, drives_dir)


def rows(*lines):
    """The rows that lines fill on the terminal, each wrapped at its width."""
    return [line[n:n + COLUMNS].rstrip() for line in lines for n in range(0, len(line), COLUMNS)]


def summary(screen_lines):
    """The closing line's counts and seconds, which must be the last line."""
    match = SUMMARY.fullmatch(screen_lines[-1])
    if match is None:
        raise AssertionError("no closing line at the end of %r" % screen_lines)
    return (match[1],) + tuple(int(n) for n in match.groups()[1:4]), int(match[5]) + int(match[6]) / 100


def progress_lines(screen):
    return [PROGRESS.fullmatch(text) for text in screen.seen if PROGRESS.fullmatch(text)]


def lay_long_report(root, files=1200):
    """A tree whose report holds several times what a pipe and the report's
    block take, so that a scan whose pipe goes unread waits for its reader,
    and draws a progress line once it goes on. One file is infected, and one
    has a path too long to open. Returns the folders' Windows paths."""
    folders = []
    for n in range(4):
        folder = os.path.join(root, "folder %d" % n)
        os.makedirs(folder)
        folders.append(ROOT + "\\folder %d" % n)
        for m in range(files // 4):
            open(os.path.join(folder, "%04d %s" % (m, "n" * 150)), "wb").close()
    fixtures.write(os.path.join(root, "folder 0", "love.vbs"), fixtures.sample(ROWS[2][1]))
    fixtures.write(os.path.join(root, "folder 1", "x" * 240), b"")
    return folders


class TerminalTest(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        self.root = harness.empty_scanner_root()

    def plain_report(self, program=SCANNER, cwd=None):
        """The report of a run with no arguments and no terminal."""
        report, status = harness.run(program, cwd=cwd)
        self.assertEqual(status, 0)
        return report

    def test_nothing_reaches_standard_error_off_a_terminal(self):
        lay_long_report(self.root, files=40)
        plain = self.plain_report()
        for args in [()] + ARGUMENTS:
            for output in ("pipe", "file"):
                with self.subTest(args=args, output=output), tempfile.TemporaryFile() as out:
                    done = subprocess.run(
                        harness.argv(SCANNER) + list(args), stdin=subprocess.DEVNULL,
                        stdout=out if output == "file" else subprocess.PIPE,
                        stderr=subprocess.PIPE, timeout=harness.TIMEOUT)
                    out.seek(0)
                    report = out.read() if output == "file" else done.stdout
                    self.assertEqual((report, done.stderr, done.returncode), (plain, b"", 0))

    def test_arguments_are_named_and_ignored(self):
        fixtures.write(os.path.join(self.root, "love.vbs"), fixtures.sample(ROWS[2][1]))
        plain = self.plain_report()
        notice = "%s: takes no arguments and ignores them; it scans %s; %s" % (
            SCANNER_NAME, root_shown(harness.DRIVES_DIR), HINT)
        for args in ARGUMENTS:
            with self.subTest(args=args):
                report, shown, status = run_on_terminal(SCANNER, args)
                self.assertEqual((report, status), (plain, 0))
                lines = Screen(shown).lines()
                self.assertEqual(lines[:-1], rows(notice))
                self.assertEqual(summary(lines)[0], (SCANNER_NAME, 1, 1, 0))

    def test_an_empty_root_gets_only_the_closing_line(self):
        report, shown, status = run_on_terminal(SCANNER)
        self.assertEqual((report, status), (b"", 0))
        lines = Screen(shown).lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(summary(lines)[0], (SCANNER_NAME, 0, 0, 0))

    def test_nothing_to_scan(self):
        def missing(root):
            os.rmdir(root)

        def a_file(root):
            os.rmdir(root)
            fixtures.write(root, b"x")

        # A drives folder named at run time must hold the root; the build's
        # may lack it, or hold a file in its place.
        with harness.built_in_drives() as drives:
            for make in (missing, a_file):
                with self.subTest(make.__name__):
                    make(harness.empty_scanner_root(drives))
                    report, shown, status = run_on_terminal(SCANNER)
                    self.assertEqual((report, status), (b"", 0))
                    lines = Screen(shown).lines()
                    self.assertEqual(lines[:-1], rows("%s: nothing to scan: cannot list %s; %s" % (
                        SCANNER_NAME, root_shown(drives), HINT)))
                    self.assertEqual(summary(lines)[0], (SCANNER_NAME, 0, 0, 0))

    # The run must stall at its unread pipe, past the first drawing's delay,
    # yet for less than the report's own limit on a stalled reader: under an
    # emulator's slow start the one second between them is not kept. Wine's
    # console redraws the screen itself, and a line cleared just before the
    # closing line may reach the terminal as cells that the screen here does
    # not place; the clearing is shown on the fake console's units instead.
    @unittest.skipIf(harness.EMULATOR, "an emulator's timing leaves the stall no margin")
    @unittest.skipIf(harness.WINE, "Wine's console sends a cleared line's cells its own way")
    def test_progress_while_the_report_goes_elsewhere(self):
        folders = lay_long_report(self.root)
        plain = self.plain_report()
        report, shown, status = run_on_terminal(SCANNER, stall=1.0)
        self.assertEqual((report, status), (plain, 0))
        screen = Screen(shown)
        # The progress line is cleared: only the closing line is left.
        self.assertEqual(len(screen.lines()), 1, screen.lines())
        counts, seconds = summary(screen.lines())
        self.assertEqual(counts, (SCANNER_NAME, 1202, 1, 1))
        drawn = progress_lines(screen)
        self.assertTrue(drawn, screen.seen)
        # A few drawings a second at most, the first after a while.
        self.assertLessEqual(len(drawn), seconds * 4 + 1)
        examined = [int(match[2]) for match in drawn]
        self.assertEqual(examined, sorted(examined))
        for match in drawn:
            self.assertEqual(match[1], SCANNER_NAME)
            self.assertLess(int(match[2]), 1202)
            self.assertLessEqual(len(match[0]), COLUMNS - 1)
            folder = match[4]
            self.assertTrue(folder in folders or folder.startswith("...") and any(
                whole.endswith(folder[3:]) for whole in folders), folder)

    def test_no_progress_when_the_report_is_on_the_terminal(self):
        lay_long_report(self.root, files=400)
        plain = self.plain_report()
        _, shown, status = run_on_terminal(SCANNER, output="terminal", stall=1.0)
        self.assertEqual(status, 0)
        screen = Screen(shown)
        self.assertEqual(progress_lines(screen), [])
        lines = screen.lines()
        report = rows(*plain.decode().splitlines())
        # Wine's console keeps a screen of its own and sends the terminal
        # only what changed on it, cell by cell: the report is not there to
        # compare.
        if not harness.WINE:
            self.assertEqual(sorted(lines[:-1]), sorted(report))
        self.assertEqual(summary(lines)[0], (SCANNER_NAME, 402, 1, 1))

    def test_closing_line_with_a_report_to_a_file(self):
        lay_long_report(self.root, files=8)
        plain = self.plain_report()
        report, shown, status = run_on_terminal(SCANNER, ("x",), output="file")
        self.assertEqual((report, status), (plain, 0))
        self.assertEqual(summary(Screen(shown).lines())[0], (SCANNER_NAME, 10, 1, 1))

    @harness.needs_tool("valgrind")
    def test_no_heap_with_notice_and_progress(self):
        if harness.SANITIZED:
            self.skipTest("the sanitizers allocate for themselves")
        lay_long_report(self.root)
        plain = self.plain_report()
        with tempfile.TemporaryDirectory(prefix="sigscan-valgrind-") as logs:
            log = os.path.join(logs, "log")
            # Valgrind takes a second or more to start the program.
            report, shown, status = run_on_terminal(
                SCANNER, ("x",), stall=4.0, timeout=120,
                prefix=("valgrind", "--log-file=" + log, "--error-exitcode=99"))
            with open(log, errors="replace") as f:
                heap = "".join(line for line in f if "total heap usage" in line)
        self.assertEqual((report, status), (plain, 0))
        screen = Screen(shown)
        self.assertTrue(progress_lines(screen), screen.seen)
        self.assertIn("total heap usage: 0 allocs", heap)


class SigtoolTerminalTest(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        fixtures.write(os.path.join(self.dir, "vir", "iloveyou.vbs"), fixtures.sample(ROWS[2][1]))

    def test_arguments_are_named_and_ignored(self):
        value = b"%d" % ROWS[2][1]
        notice = "%s: takes no arguments and ignores them; it reads the sample " \
                 "vir\\iloveyou.vbs below the current folder" % SIGTOOL_NAME
        for args in ARGUMENTS:
            with self.subTest(args=args):
                report, shown, status = run_on_terminal(SIGTOOL, args, cwd=self.dir)
                self.assertEqual((report, status), (value, 0))
                self.assertEqual(Screen(shown).lines(), rows(notice))
        _, shown, status = run_on_terminal(SIGTOOL, ("x",), cwd=self.dir, output="terminal")
        self.assertEqual(Screen(shown).lines(), rows(notice) + [value.decode()])

    def test_nothing_without_arguments_or_off_a_terminal(self):
        _, shown, _ = run_on_terminal(SIGTOOL, cwd=self.dir)
        self.assertEqual(Screen(shown).lines(), [])
        done = subprocess.run(harness.argv(SIGTOOL) + ["x"], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual((done.stdout, done.stderr), (b"%d" % ROWS[2][1], b""))
