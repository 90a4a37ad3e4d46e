"""The harness's walk comparison, on which the reports under Wine rest, and
its reading of strace logs, on which the tests of the ways files are read
rest."""

import importlib.machinery
import importlib.util
import os
import tempfile
import types
import unittest
from unittest import mock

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


def read_log(reader, text):
    """What reader makes of a log that holds text."""
    with tempfile.TemporaryDirectory(prefix="sigscan-log-") as logs:
        log = os.path.join(logs, "log")
        with open(log, "w") as f:
            f.write(text)
        return reader(log)


class TracedCallsTest(unittest.TestCase):
    def test_a_call_crossed_by_another_thread_s_is_one_call(self):
        self.assertEqual(read_log(harness.traced_calls, CROSSED_CALLS), [
            (100, "execve", '"/s", ["/s"], 0x7ffd /* 3 vars */', 0),
            (100, "clone", "child_stack=0x7f00, flags=CLONE_VM|CLONE_THREAD|CLONE_SYSVSEM",
             101),
            (100, "clone3", "{flags=CLONE_VM|CLONE_THREAD, stack=0x7f00}, 88", -1),
            (101, "openat", '3, "a", O_RDONLY|O_NOFOLLOW', 4),
            (100, "openat", '3, "b", O_RDONLY', -1),
        ])


# Calls as qemu-user's -strace logs them: a thread's call crossed by
# another's, whose result comes at the end of the line, and a call that the
# emulator does not offer.
EMULATED_CALLS = """\
7 openat(AT_FDCWD,"/etc/ld.so.cache",O_RDONLY|O_CLOEXEC) = 4
7 Unknown syscall 425
7 clone(CLONE_VM|CLONE_THREAD,child_stack=0x55) = 8
7 clone(CLONE_VM|CLONE_THREAD,child_stack=0x56)7 futex(0x55,FUTEX_WAIT,0,NULL) = 9
7 openat(4,"a b",O_RDONLY|O_NONBLOCK) = -1 errno=2 (No such file or directory)
"""


class EmulatedCallsTest(unittest.TestCase):
    def test_crossed_and_unknown_calls(self):
        self.assertCountEqual(read_log(harness.emulated_calls, EMULATED_CALLS), [
            (7, "openat", 'AT_FDCWD,"/etc/ld.so.cache",O_RDONLY|O_CLOEXEC', 4),
            (7, "io_uring_setup", "", -harness.ENOSYS),
            (7, "clone", "CLONE_VM|CLONE_THREAD,child_stack=0x55", 8),
            (7, "clone", "CLONE_VM|CLONE_THREAD,child_stack=0x56", None),
            (7, "futex", "0x55,FUTEX_WAIT,0,NULL", 9),
            (7, "openat", '4,"a b",O_RDONLY|O_NONBLOCK', -1),
        ])


def load_refuse():
    """tests/refuse as a module."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "refuse")
    loader = importlib.machinery.SourceFileLoader("refuse", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("refuse", loader))
    loader.exec_module(module)
    return module


def run_filter(code, nr, arch, first_argument):
    """What the classic BPF program code answers for a call, as the kernel
    would run it over struct seccomp_data."""
    data = {0: nr, 4: arch, 16: first_argument}
    accumulator, at = 0, 0
    while True:
        op, if_true, if_false, k = code[at]
        at += 1
        if op == 0x20:
            accumulator = data[k]
        elif op in (0x15, 0x45):
            hit = accumulator == k if op == 0x15 else accumulator & k != 0
            at += if_true if hit else if_false
        else:
            return k


class RefuseTest(unittest.TestCase):
    refuse = load_refuse()

    def test_each_machine_s_calls_are_refused_and_others_pass(self):
        allow, errno = 0x7FFF0000, 0x00050000
        eperm, eagain, enosys = errno | 1, errno | 11, errno | 38
        thread, process = 0x10000 | 0x100, 0x11  # CLONE_THREAD|CLONE_VM; SIGCHLD
        # Each machine's architecture and numbers of clone, io_uring_setup,
        # clone3 and openat2, from the kernel's own tables.
        machines = {"x86_64": (0xC000003E, 56, 425, 435, 437),
                    "aarch64": (0xC00000B7, 220, 425, 435, 437)}
        for machine, (arch, clone, io_uring_setup, clone3, openat2) in machines.items():
            cases = [
                # refused, call, its first argument, answer
                (("io_uring",), io_uring_setup, 0, eperm),
                (("io_uring",), clone, thread, allow),
                (("threads",), io_uring_setup, 0, allow),
                (("threads",), clone, thread, eagain),
                (("threads",), clone, process, allow),
                (("threads",), clone3, 0, enosys),
                (("io_uring", "threads"), io_uring_setup, 0, eperm),
                (("io_uring", "threads"), clone, thread, eagain),
                (("io_uring", "threads"), 63, 0, allow),
                (("io_uring", "threads"), openat2, 0, allow),
                (("openat2=ENOSYS",), openat2, 0, enosys),
                (("threads", "openat2=EPERM"), openat2, 0, eperm),
                (("threads", "openat2=EPERM"), clone, thread, eagain),
                (("io_uring", "openat2=EAGAIN"), openat2, 0, eagain),
                (("io_uring", "openat2=EAGAIN"), io_uring_setup, 0, eperm),
                (("openat2=EAGAIN",), io_uring_setup, 0, allow),
            ]
            for refused, nr, argument, answer in cases:
                with self.subTest(machine=machine, refused=refused, nr=nr, argument=argument):
                    code = self.refuse.program(refused, machine)
                    self.assertEqual(run_filter(code, nr, arch, argument), answer)
                    # A call of another architecture passes, whatever it is.
                    self.assertEqual(run_filter(code, nr, 0x40000003, argument), allow)

    def test_a_machine_without_a_filter_runs_nothing(self):
        with mock.patch("os.uname", return_value=types.SimpleNamespace(machine="riscv64")), \
                mock.patch("os.execvp") as execvp, \
                self.assertRaisesRegex(SystemExit, "no filter for riscv64 machines"):
            self.refuse.main(["threads", "--", "true"])
        execvp.assert_not_called()
