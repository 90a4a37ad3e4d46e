"""Runs the built programs the way a user would, with a standard input."""

import contextlib
import fcntl
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

SIGTOOL = os.environ["SIGTOOL"]
SCANNER = os.environ["SCANNER"]
DRIVES_DIR = os.environ.get("SIGSCAN_DRIVES_DIR", "")
# The drives folder the programs were built with, where it is the tests' own
# too; unset where it is not.
BUILT_IN_DRIVES_DIR = os.environ.get("SIGSCAN_BUILT_IN_DRIVES_DIR", "")
# ON for AddressSanitizer and UndefinedBehaviorSanitizer, THREAD for
# ThreadSanitizer.
SANITIZE = os.environ.get("SIGSCAN_SANITIZE", "OFF").upper()
SANITIZED = SANITIZE in ("ON", "1", "TRUE", "THREAD")
THREAD_SANITIZED = SANITIZE == "THREAD"

# Set when the programs under test are Windows builds run under Wine; the
# Windows side of run() and empty_scanner_root() lives here too. SIGSCAN_WINE names
# the Wine loader, and WINEPREFIX the throw-away prefix the run owns. Wine
# lists a directory's entries in another order than Linux does, so scanner
# reports are compared with assert_same_walk there.
WINE_LOADER = os.environ.get("SIGSCAN_WINE", "")
WINE = WINE_LOADER != ""

# Set to run every program with io_uring refused, as a container's seccomp
# profile may refuse it, so that the scanner reads its files ahead with
# threads of its own; otherwise it reads them through io_uring.
REFUSE_IO_URING = os.environ.get("SIGSCAN_REFUSE_IO_URING", "") not in ("", "0")
# Set to refuse the threads as well, as a full pids cgroup does; with io_uring
# refused too, no read-ahead is left, and the POSIX layer's plain path opens
# each file as it comes.
REFUSE_THREADS = os.environ.get("SIGSCAN_REFUSE_THREADS", "") not in ("", "0")
# Set to ENOSYS, EPERM or EAGAIN to refuse openat2 with that error, as an
# older kernel, an older container profile or a lookup that a rename races
# does: the scanner then opens the folders below its root name by name.
REFUSE_OPENAT2 = os.environ.get("SIGSCAN_REFUSE_OPENAT2", "")
# The words tests/refuse takes for what is refused.
REFUSED = tuple(word for word, refused in (("io_uring", REFUSE_IO_URING),
                                           ("threads", REFUSE_THREADS),
                                           ("openat2=" + REFUSE_OPENAT2, REFUSE_OPENAT2))
                if refused)
# The way the scanner reads its files where descriptors leave room for a
# read-ahead: "ring", "threads" or "plain".
READ_AHEAD = ("ring" if not REFUSE_IO_URING else "plain" if REFUSE_THREADS else "threads")

# Starts a command with io_uring or threads refused.
_REFUSE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "refuse")

# Set when the programs under test are built for another machine: the
# qemu-user command that runs them, such as "qemu-aarch64 -L /usr/aarch64-linux-gnu".
# A seccomp filter on the emulator would refuse its own threads too, so there
# nothing is refused through tests/refuse: what REFUSED names, the emulator
# refuses itself or the program under test was built to refuse (a test build
# that links tests/refused_calls.cpp), and the tests that trace the calls
# check which it was. A tool in front of the emulator would watch the
# emulator, not the program.
EMULATOR = shlex.split(os.environ.get("SIGSCAN_EMULATOR", ""))
_WATCHERS = ("strace", "valgrind")

# For cases Windows cannot express: FIFOs, sockets, names holding '\' or
# control characters, and the like.
posix_only = unittest.skipIf(WINE, "POSIX only")
# ThreadSanitizer's runtime writes a file of its own as the program starts,
# which a test that limits or counts the program's writes would take for
# the program's.
own_writes_only = unittest.skipIf(THREAD_SANITIZED, "ThreadSanitizer writes files of its own")

# Every program run gets a time limit: a hang is a failure, not a stall.
# SIGSCAN_TIME_SCALE stretches every limit for a slower machine, such as an
# emulated one.
TIME_SCALE = float(os.environ.get("SIGSCAN_TIME_SCALE", "1"))
TIMEOUT = 20 * TIME_SCALE
# What a run or a wait that must be quick may take: far more than it takes
# on a machine however busy, so that only a hang, a loop walked far too
# long or a wake that never comes crosses it. How fast the programs are is
# for the benchmarks to judge.
HANG_SECONDS = TIMEOUT / 2
SLOW_MACHINE = ("on a machine slower still, SIGSCAN_TIME_SCALE (now %g) stretches "
                "every time limit of the tests" % TIME_SCALE)


def assert_no_hang(test, seconds, what="the run"):
    test.assertLess(seconds, HANG_SECONDS, "%s took %.1f s, which only a hang or a lost wake "
                    "takes; %s" % (what, seconds, SLOW_MACHINE))


# Passed as run()'s stdin: the program starts with descriptor 0 closed.
NO_STDIN = object()


def _close_stdin():
    os.close(0)


def _limit_file_size(limit):
    """What the child runs before the program: ulimit -f limit, in bytes."""
    def set_limit():
        _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    return set_limit


def run(program, cwd=None, stdin=subprocess.DEVNULL, timeout=TIMEOUT, prefix=(), output="pipe",
        file_limit=None, emulator_log=None, refused=None, args=()):
    """Runs program, with args, which it takes as arguments; returns
    (stdout bytes, exit code).

    prefix is a command that takes the program as its argument, such as a
    valgrind or strace run, which must log to a file, not to stdout. output
    is where standard output goes: "pipe" or "file", a file that is read
    back; on Windows WriteConsoleA refuses both, so either shows that the
    report still arrives whole. A run that writes to standard error, as a
    sanitizer does when it stops a program, has it shown with the test's
    output. file_limit, in bytes, is how far any file the program writes may
    grow, standard output included. emulator_log, under an emulator, is the
    file where it logs the program's system calls. refused, where given,
    names what tests/refuse refuses, in place of REFUSED.
    """
    command = argv(program, stdin, prefix, emulator_log, refused) + list(args)
    preexec = None
    if stdin is NO_STDIN:
        stdin, preexec = None, _close_stdin
    if file_limit is not None:
        preexec = _limit_file_size(file_limit)
    with tempfile.TemporaryFile() as out_file:
        stdout = out_file if output == "file" else subprocess.PIPE
        try:
            done = subprocess.run(command, cwd=cwd, stdin=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec)
        except subprocess.TimeoutExpired as error:
            error.add_note("it hangs; " + SLOW_MACHINE)
            raise
        if output == "file":
            out_file.seek(0)
            done.stdout = out_file.read()
    if done.stderr:
        sys.stderr.write("standard error of %s:\n%s\n" % (
            " ".join(command), done.stderr.decode(errors="replace")))
    return done.stdout, done.returncode


def empty_scanner_root(drives_dir=None):
    """The scanned root, emptied, as a POSIX path below the drives folder,
    by default DRIVES_DIR.

    Everything below its d is deleted first, so the drives folder must be
    named, and be the tests' own.
    """
    drives_dir = drives_dir or DRIVES_DIR
    if not os.path.isabs(drives_dir):
        raise RuntimeError("SIGSCAN_DRIVES_DIR must name the tests' own drives folder "
                           "(an absolute path), not %r" % drives_dir)
    root = os.path.join(drives_dir, "d", "Tolvaris", "_dev", "av")
    shutil.rmtree(os.path.join(drives_dir, "d"), ignore_errors=True)
    os.makedirs(root)
    if WINE:
        _map_wine_drive_d()
    return root


@contextlib.contextmanager
def built_in_drives():
    """Within it, the programs run without SIGSCAN_DRIVES_DIR, and so with
    the drives folder they were built with, which it gives. Each test module
    has a drives folder of its own, so that they can run side by side, but
    they share this one: each holds it locked meanwhile. Windows programs
    read no variable, and take the test's own drives folder as ever."""
    if WINE:
        yield DRIVES_DIR
        return
    if not os.path.isabs(BUILT_IN_DRIVES_DIR):
        raise unittest.SkipTest("the programs' built-in drives folder is not the tests' own: "
                                "configure with -DSIGSCAN_DRIVES_DIR=<a folder in the build>")
    folder = os.open(BUILT_IN_DRIVES_DIR, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(folder, fcntl.LOCK_EX)
        with unittest.mock.patch.dict(os.environ):
            os.environ.pop("SIGSCAN_DRIVES_DIR", None)
            yield BUILT_IN_DRIVES_DIR
    finally:
        os.close(folder)


def argv(program, stdin=subprocess.DEVNULL, prefix=(), emulator_log=None, refused=None):
    """The command that runs program as run() does: under Wine, through its
    loader; under an emulator, through the emulator, which logs the
    program's system calls to emulator_log if given; elsewhere under
    tests/refuse where refused, by default REFUSED, names anything."""
    if refused is None:
        refused = REFUSED
    if EMULATOR:
        for word in prefix:
            if os.path.basename(word) in _WATCHERS:
                raise unittest.SkipTest("%s cannot watch a program under qemu-user" % word)
        logging = ("-strace", "-D", emulator_log) if emulator_log else ()
        return [*prefix, *EMULATOR, *logging, program]
    if not WINE:
        if refused:
            return [sys.executable, _REFUSE, *refused, "--", *prefix, program]
        return [*prefix, program]
    # Wine hands a process a standard input even when descriptor 0 is closed,
    # and a tool in front of the loader would watch Wine, not the program.
    if stdin is NO_STDIN:
        raise unittest.SkipTest("Wine gives every process a standard input")
    if prefix:
        raise unittest.SkipTest("%s cannot watch a program under Wine" % prefix[0])
    return [WINE_LOADER, program]


def _map_wine_drive_d():
    """Points the Wine prefix's drive d: at DRIVES_DIR/d, as the POSIX layer does."""
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "d:")
    target = os.path.join(DRIVES_DIR, "d")
    if os.path.islink(link) and os.readlink(link) == target:
        return
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)


# One report line: the path, " - " and the verdict.
_REPORT_LINE = re.compile(rb"(.*) - (ok|error opening|infected with [^\r\n]*)\r\n")


def _report_lines(report):
    """[(directory, name, line)]; raises ValueError where a line is broken."""
    lines = []
    for line in report.splitlines(keepends=True):
        match = _REPORT_LINE.fullmatch(line)
        if match is None:
            raise ValueError("not a report line: %r" % line)
        directory, _, name = match[1].rpartition(b"\\")
        lines.append((directory, name, line))
    return lines


def _ancestry(directory):
    """directory and the directories above it, from the top down."""
    parts = directory.split(b"\\")
    return [b"\\".join(parts[:n]) for n in range(1, len(parts) + 1)]


def walk_problem(report):
    """Why report is not a depth-first walk, files first, or None when it is.

    In a walk, the lines of one directory's files are together and come
    before any line from below it, and each subtree's lines are together.
    """
    try:
        lines = _report_lines(report)
    except ValueError as error:
        return str(error)
    chain = []  # the directories the walk is in, from the top down
    left = set()  # directories whose subtree is over
    descended = set()  # directories with lines printed from below them
    printed = set()  # directories whose files are printed
    previous = None
    for directory, _, line in lines:
        if directory == previous:
            continue
        previous = directory
        ancestry = _ancestry(directory)
        while chain and chain[-1] not in ancestry:
            left.add(chain.pop())
        for above in ancestry:
            if above in left:
                return "the subtree of %r is split at %r" % (above, line)
        if directory in printed:
            return "the files of %r are split at %r" % (directory, line)
        if directory in descended:
            return "the files of %r come after its subdirectories at %r" % (directory, line)
        printed.add(directory)
        descended.update(ancestry[:-1])
        chain = ancestry
    return None


def sorted_walk(report):
    """report as the same walk would print it with every directory's entries
    sorted by name: the same lines, in an order every platform agrees on."""
    def key(entry):
        directory, name, _ = entry
        return [(1, part) for part in directory.split(b"\\")] + [(0, name)]
    return b"".join(line for _, _, line in sorted(_report_lines(report), key=key))


def assert_same_walk(test, report, expected):
    """Asserts that report is a walk of the same lines as expected, in any order
    of the entries within one directory, which no platform promises."""
    test.assertIsNone(walk_problem(report), report)
    test.assertIsNone(walk_problem(expected), "the expected report: %r" % expected)
    test.assertEqual(sorted_walk(report), sorted_walk(expected))


class TempDirTest(unittest.TestCase):
    """A test with a fresh temporary folder in self.dir."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sigscan-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)


def needs_tool(name):
    """Skips a test when the tool is not on the machine."""
    return unittest.skipIf(shutil.which(name) is None, name + " is not installed")


def heap_usage(program, cwd=None):
    """Runs program under valgrind; returns its output and the heap summary line."""
    with tempfile.TemporaryDirectory(prefix="sigscan-valgrind-") as logs:
        log = os.path.join(logs, "log")
        output = run(program, cwd=cwd, timeout=120,
                     prefix=("valgrind", "--log-file=" + log, "--error-exitcode=99"))
        with open(log, errors="replace") as f:
            summary = [line for line in f if "total heap usage" in line]
    return output, "".join(summary)


# The path of the descriptor that a read names, as strace -y writes it.
_READ_PATH = re.compile(r"^\d+<([^>]*)>, ")
_READ_CALLS = ("read", "pread64", "readv", "preadv", "preadv2")


def bytes_read(program, cwd=None):
    """Runs program under strace; returns its output and the bytes read per path."""
    with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
        log = os.path.join(logs, "log")
        output = run(program, cwd=cwd, timeout=120,
                     prefix=("strace", "-f", "-y", "-qq", "-o", log,
                             "-e", "trace=" + ",".join(_READ_CALLS)))
        totals = {}
        for _, name, arguments, result in traced_calls(log):
            path = _READ_PATH.match(arguments)
            if name in _READ_CALLS and path:
                totals[path[1]] = totals.get(path[1], 0) + max(0, result)
    return output, totals


# "tid name(arguments) = result" as strace -f -o writes each call, or in two
# halves when another thread's call comes between its start and its end.
_CALL = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+)")
_UNFINISHED = re.compile(r"^(\d+) +(.*) <unfinished \.\.\.>$")
_RESUMED = re.compile(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$")


def traced_calls(log):
    """The calls of an strace -f log, each (thread id, name, arguments,
    result), with a call split by another thread's joined again. A call
    that never returned, such as exit, is left out."""
    calls, pending = [], {}
    with open(log, errors="replace") as f:
        for text in f:
            text = text.rstrip("\n")
            unfinished = _UNFINISHED.match(text)
            if unfinished:
                pending[unfinished[1]] = unfinished[2]
                continue
            resumed = _RESUMED.match(text)
            if resumed:
                text = "%s %s%s" % (resumed[1], pending.pop(resumed[1], ""), resumed[2])
            call = _CALL.match(text)
            if call:
                calls.append((int(call[1]), call[2], call[3], int(call[4])))
    return calls


# A call as qemu-user's -strace logs it: "pid name(arguments)", then " =
# result", or the result further on when another thread's call comes in
# between, with nothing to tell whose it is. A call the emulator does not
# offer is logged as "pid Unknown syscall N".
_EMULATED_CALL = re.compile(r"(\d+) (\w+)\(((?:[^()\n]|\([^()\n]*\))*)\)(?: = (-?\d+))?")
_UNKNOWN_CALL = re.compile(r"(\d+) Unknown syscall (\d+)")
# The calls of the same number on every Linux machine that the tests look for.
_NUMBERED_CALLS = {"425": "io_uring_setup", "435": "clone3"}
ENOSYS = 38


def emulated_calls(log):
    """The calls of a qemu-user -strace log in traced_calls' form, each with
    the process id in place of the thread's, which the log leaves out, and a
    result of None when it is not next to its call; a call the emulator does
    not offer failed with ENOSYS."""
    with open(log, errors="replace") as f:
        text = f.read()
    calls = [(int(call[1]), call[2], call[3], None if call[4] is None else int(call[4]))
             for call in _EMULATED_CALL.finditer(text)]
    calls += [(int(call[1]), _NUMBERED_CALLS.get(call[2], "syscall_" + call[2]), "", -ENOSYS)
              for call in _UNKNOWN_CALL.finditer(text)]
    return calls


_offers_io_uring = None


def emulator_offers_io_uring():
    """Whether the emulator gives its programs io_uring: the scanner, run
    once on an empty root, sets up its ring there."""
    global _offers_io_uring
    if _offers_io_uring is None:
        with tempfile.TemporaryDirectory(prefix="sigscan-probe-") as drives:
            os.makedirs(os.path.join(drives, "d", "Tolvaris", "_dev", "av"))
            log = os.path.join(drives, "log")
            subprocess.run(argv(SCANNER, emulator_log=log), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, env={**os.environ, "SIGSCAN_DRIVES_DIR": drives},
                           timeout=TIMEOUT, check=True)
            setups = [result for _, name, _, result in emulated_calls(log)
                      if name == "io_uring_setup"]
        if not setups:
            raise AssertionError("the scanner never asked for a ring")
        _offers_io_uring = any(result is not None and result >= 0 for result in setups)
    return _offers_io_uring
