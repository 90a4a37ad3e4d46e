"""What the programs tell a person at the terminal, on standard error: the
arguments they ignore, a root that cannot be listed, folders missed, the
scan's progress and its closing line; what of it reaches a script (the
notices that change what was scanned), and that none of it reaches the
report."""

import os
import re
import resource
import signal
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

PROGRESS = re.compile(r"(\S+): (\d+) files? examined, (\d+) infected; (.*)")
SUMMARY = re.compile(r"(\S+): (\d+) files? examined, (\d+) infected, (\d+) could not be opened, "
                     r"(\d+) folders? not scanned, (\d+) names? passed over, in (\d+)\.(\d\d) s")
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
MISSED = ("%s: %s not scanned (no right to list it, too few descriptors, or too deep a path); "
          "%s %s")


def missed_notice(count, first):
    """The line that tells of count folders missed, the first at first, a
    path below the root."""
    path = ROOT + "\\" + first
    if not harness.WINE:
        path += ", which is %s/d/Tolvaris/_dev/av/%s here" % (harness.DRIVES_DIR,
                                                               first.replace("\\", "/"))
    return MISSED % (SCANNER_NAME, "1 folder was" if count == 1 else "%d folders were" % count,
                     "it is" if count == 1 else "the first is", path)


def slowed(prefix=()):
    """A prefix that holds back each listing of a folder for a tenth of a
    second, so that a scan of a few folders into a file, which would be
    over before a progress line is due, draws one."""
    return ("strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=getdents64",
            "-e", "inject=getdents64:delay_exit=100000") + tuple(prefix)


def root_shown(drives_dir):
    """The root as the notices name it."""
    if harness.WINE:
        return ROOT
    return "%s, which is %s/d/Tolvaris/_dev/av here" % (ROOT, drives_dir)


def rows(*lines):
    """The rows that lines fill on the terminal, each wrapped at its width."""
    return [line[n:n + COLUMNS].rstrip() for line in lines for n in range(0, len(line), COLUMNS)]


def summary(screen_lines):
    """The closing line's counts and seconds, which must be the last of the
    logical lines given."""
    match = SUMMARY.fullmatch(screen_lines[-1]) if screen_lines else None
    if match is None:
        raise AssertionError("no closing line at the end of %r" % screen_lines)
    return (match[1],) + tuple(int(n) for n in match.groups()[1:6]), int(match[7]) + int(match[8]) / 100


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

    def test_off_a_terminal_only_the_notices_reach_standard_error(self):
        # A script or a cron job that passes a folder must learn that it was
        # not scanned; no progress or closing line is meant for it.
        lay_long_report(self.root, files=40)
        plain = self.plain_report()
        notice = "%s: takes no arguments and ignores them; it scans %s; %s\r\n" % (
            SCANNER_NAME, root_shown(harness.DRIVES_DIR), HINT)
        for args in [()] + ARGUMENTS:
            for output in ("pipe", "file"):
                with self.subTest(args=args, output=output), tempfile.TemporaryFile() as out:
                    done = subprocess.run(
                        harness.argv(SCANNER) + list(args), stdin=subprocess.DEVNULL,
                        stdout=out if output == "file" else subprocess.PIPE,
                        stderr=subprocess.PIPE, timeout=harness.TIMEOUT)
                    out.seek(0)
                    report = out.read() if output == "file" else done.stdout
                    self.assertEqual((report, done.stderr.decode(), done.returncode),
                                     (plain, notice if args else "", 0))

    def test_arguments_are_named_and_ignored(self):
        fixtures.write(os.path.join(self.root, "love.vbs"), fixtures.sample(ROWS[2][1]))
        plain = self.plain_report()
        notice = "%s: takes no arguments and ignores them; it scans %s; %s" % (
            SCANNER_NAME, root_shown(harness.DRIVES_DIR), HINT)
        for args in ARGUMENTS:
            with self.subTest(args=args):
                report, shown, status = run_on_terminal(SCANNER, args)
                self.assertEqual((report, status), (plain, 0))
                lines = Screen(shown).logical_lines()
                self.assertEqual(lines[:-1], [notice])
                self.assertEqual(summary(lines)[0], (SCANNER_NAME, 1, 1, 0, 0, 0))

    def test_an_empty_root_gets_only_the_closing_line(self):
        report, shown, status = run_on_terminal(SCANNER)
        self.assertEqual((report, status), (b"", 0))
        lines = Screen(shown).logical_lines()
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(summary(lines)[0], (SCANNER_NAME, 0, 0, 0, 0, 0))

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
                    lines = Screen(shown).logical_lines()
                    self.assertEqual(lines[:-1], ["%s: nothing to scan: cannot list %s; %s" % (
                        SCANNER_NAME, root_shown(drives), HINT)])
                    self.assertEqual(summary(lines)[0], (SCANNER_NAME, 0, 0, 0, 0, 0))

    def test_what_was_not_scanned_is_counted_and_told(self):
        # A hidden file and a link to a folder are passed over by design, and
        # only counted; a folder whose path is too long to enter is missed,
        # and told of wherever standard error goes.
        fixtures.write(os.path.join(self.root, ".hidden.vbs"), fixtures.sample(ROWS[2][1]))
        fixtures.write(os.path.join(self.root, "seen.vbs"), fixtures.sample(ROWS[2][1]))
        deep = "d" * 240
        fixtures.write(os.path.join(self.root, deep, "love.vbs"), fixtures.sample(ROWS[2][1]))
        passed_over = 1
        if not harness.WINE:
            os.symlink(deep, os.path.join(self.root, "link"))
            passed_over += 1
        notice = missed_notice(1, deep)
        report, shown, status = run_on_terminal(SCANNER, output="file")
        self.assertEqual((report, status), (self.plain_report(), 0))
        self.assertEqual(report.count(b"\r\n"), 1, report)
        lines = Screen(shown).logical_lines()
        self.assertEqual(lines[:-1], [notice])
        self.assertEqual(summary(lines)[0], (SCANNER_NAME, 1, 1, 0, 1, passed_over))
        done = subprocess.run(harness.argv(SCANNER), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual((done.stderr.decode(), done.returncode), (notice + "\r\n", 0))

    @harness.posix_only
    def test_folders_missed_for_want_of_descriptors(self):
        # Each folder that the walk is inside holds its search open while
        # its listing does not fit the search's buffer: with few
        # descriptors, the deepest ones cannot be listed.
        path = self.root
        for n in range(30):
            path = os.path.join(path, "%02d" % n)
            fixtures.write(os.path.join(path, "love.vbs"), fixtures.sample(ROWS[2][1]))
            for m in range(160):
                open(os.path.join(path, "%03d %s" % (m, "n" * 200)), "wb").close()

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (20, 20))

        done = subprocess.run(harness.argv(SCANNER), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=harness.TIMEOUT,
                              preexec_fn=few_descriptors)
        # A file may be missed for want of a descriptor too, with a line
        # of its own: the deepest folder listed is the one above the first
        # missed.
        deepest = max(int(n) for n in re.findall(rb"\\(\d\d)\\love\.vbs - ", done.stdout))
        self.assertLess(deepest, 29)
        first = "\\".join("%02d" % n for n in range(deepest + 2))
        self.assertEqual((done.stderr.decode(), done.returncode),
                         (missed_notice(1, first) + "\r\n", 0))

    @harness.posix_only
    def test_no_control_character_reaches_the_terminal(self):
        # A name is its writer's: C1 controls as UTF-8 (U+009B is CSI, and
        # "CSI 2J" clears the screen), lone bytes that a terminal taking
        # 8-bit controls reads as one, and C0 ones, in the report and in
        # the notice of a folder missed.
        names = [b"c1 \xc2\x9b2J", b"lone \x9b2J", b"esc \x1b[2J", b"cut \xc2"]
        for name in names:
            fixtures.write(os.path.join(os.fsencode(self.root), name + b".txt"), b"")
        folder = b"\xc2\x9b2J" + b"d" * 236
        fixtures.write(os.path.join(os.fsencode(self.root), folder, b"x.txt"), b"")
        _, shown, status = run_on_terminal(SCANNER, ("x",), output="terminal")
        self.assertEqual(status, 0)
        text = shown.decode("utf-8")
        self.assertEqual([c for c in text if ord(c) < 0x20 and c not in "\r\n" or
                          0x7f <= ord(c) <= 0x9f], [])
        lines = Screen(shown).logical_lines()
        for shown_name in ("c1 ?2J", "lone ?2J", "esc ?[2J", "cut ?"):
            self.assertIn("%s\\%s.txt - ok" % (ROOT, shown_name), lines)
        self.assertIn(missed_notice(1, "?2J" + "d" * 236), lines)

    # The run must draw a progress line, which it does once a quarter of a
    # second has passed: each listing is held back for that under strace.
    # Wine's console redraws the screen itself, and a line cleared just
    # before the closing line may reach the terminal as cells that the
    # screen here does not place; the clearing is shown on the fake
    # console's units instead.
    @harness.needs_tool("strace")
    @unittest.skipIf(harness.EMULATOR, "strace would trace the emulator")
    @unittest.skipIf(harness.WINE, "Wine's console sends a cleared line's cells its own way")
    def test_progress_while_the_report_goes_to_a_file(self):
        folders = lay_long_report(self.root)
        plain = self.plain_report()
        report, shown, status = run_on_terminal(SCANNER, output="file", prefix=slowed())
        self.assertEqual((report, status), (plain, 0))
        screen = Screen(shown)
        # The progress line is cleared: only the closing line is left.
        self.assertEqual(len(screen.logical_lines()), 1, screen.lines())
        counts, seconds = summary(screen.logical_lines())
        self.assertEqual(counts, (SCANNER_NAME, 1202, 1, 1, 0, 0))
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

    @harness.needs_tool("strace")
    @unittest.skipIf(harness.EMULATOR, "strace would trace the emulator")
    @unittest.skipIf(harness.WINE, "Wine's console sends a cleared line's cells its own way")
    def test_a_signal_clears_the_progress_line(self):
        # Ctrl-C, timeout or kill: the shell's prompt must find an empty row.
        lay_long_report(self.root)
        for signal_number in ENDING_SIGNALS:
            with self.subTest(signal_number):
                _, shown, status = run_on_terminal(SCANNER, output="file", prefix=slowed(),
                                                   interrupt=signal_number)
                self.assertEqual(status, -signal_number)
                screen = Screen(shown)
                self.assertTrue(progress_lines(screen), screen.seen)
                self.assertEqual(screen.lines(), [])

    # A pager or tee shows the report on the same screen: under an
    # emulator's slow start the stall leaves no margin.
    @unittest.skipIf(harness.EMULATOR, "an emulator's timing leaves the stall no margin")
    def test_no_progress_where_a_reader_may_show_the_report(self):
        lay_long_report(self.root)
        plain = self.plain_report()
        outputs = ("pipe",) if harness.WINE else ("pipe", "socket")
        for output in outputs:
            with self.subTest(output):
                report, shown, status = run_on_terminal(SCANNER, output=output, stall=1.0)
                self.assertEqual((report, status), (plain, 0))
                screen = Screen(shown)
                self.assertEqual(progress_lines(screen), [])
                self.assertEqual(summary(screen.logical_lines())[0],
                                 (SCANNER_NAME, 1202, 1, 1, 0, 0))

    def test_no_progress_when_the_report_is_on_the_terminal(self):
        lay_long_report(self.root, files=400)
        plain = self.plain_report()
        _, shown, status = run_on_terminal(SCANNER, output="terminal", stall=1.0)
        self.assertEqual(status, 0)
        screen = Screen(shown)
        self.assertEqual(progress_lines(screen), [])
        lines = screen.logical_lines()
        # Wine's console keeps a screen of its own and sends the terminal
        # only what changed on it, cell by cell: the report is not there to
        # compare.
        if not harness.WINE:
            self.assertEqual(sorted(lines[:-1]), sorted(plain.decode().splitlines()))
        self.assertEqual(summary(lines)[0], (SCANNER_NAME, 402, 1, 1, 0, 0))

    def test_closing_line_with_a_report_to_a_file(self):
        lay_long_report(self.root, files=8)
        plain = self.plain_report()
        report, shown, status = run_on_terminal(SCANNER, ("x",), output="file")
        self.assertEqual((report, status), (plain, 0))
        self.assertEqual(summary(Screen(shown).logical_lines())[0],
                         (SCANNER_NAME, 10, 1, 1, 0, 0))

    @harness.needs_tool("valgrind")
    @harness.needs_tool("strace")
    def test_no_heap_with_notice_and_progress(self):
        if harness.SANITIZED:
            self.skipTest("the sanitizers allocate for themselves")
        lay_long_report(self.root)
        plain = self.plain_report()
        with tempfile.TemporaryDirectory(prefix="sigscan-valgrind-") as logs:
            log = os.path.join(logs, "log")
            # Valgrind takes a second or more to start the program.
            report, shown, status = run_on_terminal(
                SCANNER, ("x",), output="file", timeout=120,
                prefix=slowed(("valgrind", "--log-file=" + log, "--error-exitcode=99")))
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

    def test_nothing_without_arguments_and_the_notice_off_a_terminal(self):
        _, shown, _ = run_on_terminal(SIGTOOL, cwd=self.dir)
        self.assertEqual(Screen(shown).lines(), [])
        done = subprocess.run(harness.argv(SIGTOOL) + ["x"], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual((done.stdout, done.stderr.decode()), (
            b"%d" % ROWS[2][1], "%s: takes no arguments and ignores them; it reads the sample "
                                "vir\\iloveyou.vbs below the current folder\r\n" % SIGTOOL_NAME))
