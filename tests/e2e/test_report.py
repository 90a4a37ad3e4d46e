"""The scanner's report: how it goes to each kind of output, what each kind
that cannot take it gives, on POSIX and under Wine, and on POSIX how a
signal ends a run while it does.

The trees here hold no file of a whole window, so the scanner reads none:
these cases are the same whichever way it reads its files, and run once in
each build, while test_scanner runs once for each way.
"""

import errno
import fcntl
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import harness
from harness import SCANNER, SIGTOOL, run
from test_scanner import (OK, FileEvents, ScannerCase, child_state, expected_report,
                          lay, read_text, wait_for_held_child)

ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# What the reader of a waiting report takes before it stalls: less than the
# pipe holds, so that the scanner writes part of its next block into it.
ROOM = 10000
# The name the scanner gives itself in its lines: the one it was started by,
# or on Windows its file's.
NAME = os.path.basename(SCANNER)
CUT = NAME + ": the output was cut short after %d bytes: %s\n"


# Runs the command in its arguments with standard output a non-blocking pipe
# that is read only after a pause, then passes on what came through.
SLOW_NONBLOCKING_READER = r"""
import fcntl, os, subprocess, sys, time
read_end, write_end = os.pipe()
fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
child = subprocess.Popen(sys.argv[1:], stdout=write_end)
os.close(write_end)
time.sleep(0.3)
with os.fdopen(read_end, "rb") as output:
    sys.stdout.buffer.write(output.read())
sys.exit(child.wait())
"""


def in_pipe(read_end):
    """How many bytes wait in the pipe whose read end is given."""
    return struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, bytes(4)))[0]


def wait_until_waiting_for_room(pid, read_end, more_than):
    """Returns once the pipe holds more than more_than bytes and pid sleeps
    until it takes more, in a write or in poll."""
    deadline = time.monotonic() + harness.TIMEOUT
    while not (in_pipe(read_end) > more_than and re.search(
            r"pipe_write|poll_schedule_timeout|do_sys_poll", read_text("/proc/%d/wchan" % pid))):
        if time.monotonic() > deadline:
            raise AssertionError("the scanner never came to wait for room in its pipe")
        time.sleep(0.01)


def wait_until_taken(pid):
    """Returns once no signal waits for pid to take it: one sent has come to
    its handler, or was ignored."""
    deadline = time.monotonic() + harness.TIMEOUT
    while int(re.search(r"^ShdPnd:\s*(\w+)", read_text("/proc/%d/status" % pid), re.M)[1], 16):
        if time.monotonic() > deadline:
            raise AssertionError("the scanner never took its signal")
        time.sleep(0.01)


def read_to_the_end(read_end):
    """All that comes through the pipe until its writer is gone."""
    deadline = time.monotonic() + harness.TIMEOUT
    data = b""
    while True:
        ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError("the pipe's writer never went away")
        piece = os.read(read_end, 65536)
        if not piece:
            return data
        data += piece


def fill_pipe(pid):
    """Writes NUL bytes, which no report holds, into the pipe that is pid's
    standard output, through a description of its own, until the pipe takes
    no more."""
    other = os.open("/proc/%d/fd/1" % pid, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(other, bytes(select.PIPE_BUF))
    except BlockingIOError:
        pass
    finally:
        os.close(other)


def wait_until_traced(pid, tracer):
    """Returns once tracer has attached to pid and let it go on."""
    deadline = time.monotonic() + harness.TIMEOUT
    while int(re.search(r"^TracerPid:\s*(\d+)", read_text("/proc/%d/status" % pid), re.M)[1]) \
            != tracer or child_state(pid, None) not in ("S", "R"):
        if time.monotonic() > deadline:
            raise AssertionError("the tracer never attached")
        time.sleep(0.01)


def wait_until_held_in(pid, call):
    """Returns once pid is stopped by its tracer in the system call whose
    x86-64 number is given."""
    deadline = time.monotonic() + harness.TIMEOUT
    while child_state(pid, call) != "t":
        if time.monotonic() > deadline:
            raise AssertionError("the tracer never held the scanner")
        time.sleep(0.01)


def ended(command, stdout, preexec_fn=None, cwd=None):
    """(exit code, standard error) of a run of command with stdout, which
    this process closes while it runs where it is a descriptor."""
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                             stderr=subprocess.PIPE, preexec_fn=preexec_fn, cwd=cwd)
    if isinstance(stdout, int):
        os.close(stdout)
    try:
        error = child.communicate(timeout=harness.TIMEOUT)[1]
    finally:
        child.kill()
    return child.returncode, error.decode(errors="replace")


def terminal(kind):
    """A descriptor of a new terminal, opened as kind says: "read only", or
    "hung up" (its other side closed); and that other side, or None."""
    primary, secondary = pty.openpty()
    if kind == "read only":
        read_only = os.open(os.ttyname(secondary), os.O_RDONLY | os.O_NOCTTY)
        os.close(secondary)
        return read_only, primary
    os.close(primary)
    return secondary, None


# The 32-bit programs' guest emulates a machine: a run over thousands of
# files takes minutes there, and the Wine step runs the same cases.
slow_in_the_guest = unittest.skipIf(harness.WINE and harness.TIME_SCALE > 1,
                                    "thousands of files take minutes in the emulated guest")


def unaligned_direct_write_refused(folder):
    """(the path of an empty file in folder, "") where its file system
    refuses an unaligned write to a file open for direct I/O, else (None,
    what it does instead)."""
    path = os.path.join(folder, "direct")
    try:
        probe = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_DIRECT)
    except OSError as error:
        return None, "takes no direct I/O (%s)" % error.strerror
    try:
        os.write(probe, b"x")
    except OSError as error:
        if error.errno == errno.EINVAL:
            return path, ""
        return None, "refuses it otherwise (%s)" % error.strerror
    finally:
        os.close(probe)
    os.truncate(path, 0)
    return None, "takes an unaligned direct write"


def ignore_hangups():
    signal.signal(signal.SIGHUP, signal.SIG_IGN)


class OutputRefusedTest(ScannerCase):
    """What each output that cannot take the report gives, on both platforms:
    the exit code, the line on standard error and the bytes that went out.
    A reader gone ends the run with 0 and no line; any other failure with 1
    and the line, unless the platform ends the run first."""

    def setUp(self):
        super().setUp()
        lay(self.root, {"file %03d.txt" % n: b"x" for n in range(100)})

    def run_to(self, stdout, **kwargs):
        return ended(harness.argv(SCANNER), stdout, **kwargs)

    def test_outputs_that_refuse_every_write(self):
        # The report is held whole on POSIX until the end: the close that
        # writes it out is judged as a write is.
        cases = [("/dev/full", "wb", "no space left on the device"),
                 (os.devnull, "rb", "standard output is not open for writing")]
        for path, mode, cause in cases:
            with self.subTest(path=path, mode=mode), open(path, mode) as output:
                self.assertEqual(self.run_to(output), (1, CUT % (0, cause)))

    def test_no_standard_output_is_a_refused_one(self):
        # "scanner >&-" in a script must not pass for a clean scan.
        sample = os.path.join(self.dir, "vir", "iloveyou.vbs")
        os.makedirs(os.path.dirname(sample))
        with open(sample, "wb") as f:
            f.write(bytes(150))
        # A build under ThreadSanitizer makes the scanner alone.
        for program in (p for p in (SCANNER, SIGTOOL) if os.path.exists(p)):
            with self.subTest(program), open(os.devnull, "wb") as unused:
                name = os.path.basename(program)
                self.assertEqual(
                    ended(harness.argv(program), unused, preexec_fn=lambda: os.close(1),
                          cwd=self.dir),
                    (1, "%s: the output was cut short after 0 bytes: standard output is not "
                        "open for writing\n" % name))

    def test_a_file_open_for_direct_io(self):
        # Its writes must be aligned to the device's blocks, which no report
        # line is, where the file system holds to that: a tmpfs of a recent
        # kernel takes any write, and some take no direct I/O at all. The
        # temporary folder is tried, then the drives folder.
        path, refused = None, []
        for folder in (self.dir, os.path.dirname(self.root)):
            path, says = unaligned_direct_write_refused(folder)
            if path:
                break
            refused.append("%s %s" % (folder, says))
        else:
            self.skipTest("no file system here refuses an unaligned direct write: "
                          + "; ".join(refused))
        output = os.open(path, os.O_WRONLY | os.O_DIRECT)
        self.assertEqual(self.run_to(output),
                         (1, CUT % (0, "the output takes no write of this size")))
        self.assertEqual(os.path.getsize(path), 0)

    def test_a_reader_gone_ends_the_run_silently(self):
        for kind in ("pipe", "socket"):
            with self.subTest(kind):
                ends = os.pipe() if kind == "pipe" else [
                    end.detach() for end in socket.socketpair()]
                os.close(ends[0])
                self.assertEqual(self.run_to(ends[1]), (0, ""))

    @slow_in_the_guest
    def test_a_reader_gone_stops_the_walk(self):
        # "scanner | head -1" on a large tree: what the pipe took before
        # the reader went is all that is read of the tree.
        folders = ["d%03d" % n for n in range(200)]
        lay(self.root, {folder: {"f%03d" % n: b"" for n in range(100)} for folder in folders})
        with FileEvents([self.root] + [os.path.join(self.root, f) for f in folders],
                        FileEvents.IN_OPEN) as events:
            scanner = subprocess.Popen(harness.argv(SCANNER), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE)
            first = scanner.stdout.readline()
            scanner.stdout.close()
            self.assertEqual(scanner.wait(timeout=harness.TIMEOUT), 0)
            opened = events.files()
        self.assertTrue(first.endswith(b" - ok\r\n"), first)
        # On POSIX, the pipe takes a block of the report, and the next finds
        # the reader gone: some 3,700 files. Under Wine each line is a write.
        self.assertGreater(len(opened), 0)
        self.assertLess(len(opened), 5000, "of 20,100 files")

    def test_a_file_size_limit(self):
        # Wine leaves SIGXFSZ as it is, which ends the process, and a Windows
        # program has no signals to ignore it by.
        outcome = (-signal.SIGXFSZ, "") if harness.WINE else (
            1, CUT % (1024, "the file reached its size limit"))
        whole, _ = run(SCANNER)
        with tempfile.TemporaryFile() as output:
            self.assertEqual(self.run_to(output, preexec_fn=harness._limit_file_size(1024)),
                             outcome)
            output.seek(0)
            self.assertEqual(output.read(), whole[:1024])

    @unittest.skipIf(os.getuid() != 0, "mounting a small disk needs root")
    @slow_in_the_guest
    def test_a_full_disk(self):
        # It takes part of a write before it refuses the rest.
        lay(self.root, {"a-name-long-enough-to-fill-a-disk-soon-%04d.txt" % n: b""
                        for n in range(5000)})
        whole, _ = run(SCANNER)
        disk = tempfile.mkdtemp(prefix="sigscan-disk-")
        self.addCleanup(os.rmdir, disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=300k", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        path = os.path.join(disk, "report")
        with open(path, "wb") as output:
            self.assertEqual(self.run_to(output),
                             (1, CUT % (307200, "no space left on the device")))
        with open(path, "rb") as report:
            self.assertEqual(report.read(), whole[:307200])

    def test_a_terminal_that_cannot_be_written(self):
        # Wine's console takes the writes to a terminal itself: a read-only
        # one fails none that the program sees.
        cases = {"read only": (1, CUT % (0, "standard output is not open for writing")),
                 "hung up": (1, CUT % (0, "input/output error"))}
        if harness.WINE:
            cases = {"read only": (0, ""), "hung up": (1, CUT % (0, "the device is not ready"))}
        for kind, outcome in cases.items():
            with self.subTest(kind):
                output, other_side = terminal(kind)
                try:
                    self.assertEqual(self.run_to(output, preexec_fn=ignore_hangups), outcome)
                finally:
                    if other_side is not None:
                        os.close(other_side)


@harness.posix_only
class ReportTest(ScannerCase):
    def run_with_errors(self, stdout, file_limit=None):
        """(exit code, standard error) of a run whose report goes to stdout."""
        preexec = harness._limit_file_size(file_limit) if file_limit is not None else None
        done = subprocess.run(harness.argv(SCANNER), stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=harness.TIMEOUT,
                              preexec_fn=preexec)
        return done.returncode, done.stderr.decode(errors="replace")

    @harness.own_writes_only
    def test_a_report_cut_short_by_its_output_fails_with_one_line(self):
        # A script that runs "scanner > report && use report" must be able
        # to tell a report cut by a full disk or a size limit from a whole one.
        lay(self.root, {"file %03d.txt" % n: b"x" for n in range(100)})
        report, code = run(SCANNER)
        self.assertEqual(code, 0)
        cut = NAME + ": the output was cut short after %d bytes: %s\n"
        for limit in (0, 1024):
            with self.subTest(limit=limit), tempfile.TemporaryFile() as out:
                self.assertEqual(self.run_with_errors(out, file_limit=limit),
                                 (1, cut % (limit, "the file reached its size limit")))
                out.seek(0)
                self.assertEqual(out.read(), report[:limit])
        with self.subTest("/dev/full"), open("/dev/full", "wb") as full:
            self.assertEqual(self.run_with_errors(full),
                             (1, cut % (0, "no space left on the device")))

    def test_an_output_that_cannot_take_the_report_ends_the_run_at_once(self):
        # poll never finds room in a FIFO's read end: the run must not wait
        # there for a signal.
        lay(self.root, {"file %03d.txt" % n: b"x" for n in range(100)})
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, writer)
        reader = os.open(fifo, os.O_RDONLY)
        self.addCleanup(os.close, reader)
        with open(os.devnull, "rb") as read_only:
            for name, output in (("a FIFO's read end", reader), ("a file read only", read_only)):
                with self.subTest(name):
                    start = time.monotonic()
                    self.assertEqual(self.run_with_errors(output), (
                        1, NAME + ": the output was cut short after 0 bytes: "
                           "standard output is not open for writing\n"))
                    harness.assert_no_hang(self, time.monotonic() - start)

    def test_a_reader_gone_ends_the_report_not_the_run(self):
        # As on Windows, where a write to a closed pipe fails; SIGPIPE would
        # end the run with it.
        lay(self.root, {"file %03d.txt" % n: b"x" for n in range(100)})
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run(harness.argv(SCANNER), stdin=subprocess.DEVNULL,
                                  stdout=writer, timeout=harness.TIMEOUT)
        finally:
            os.close(writer)
        self.assertEqual(done.returncode, 0)

    @harness.needs_tool("strace")
    def test_a_reader_gone_stops_the_walk(self):
        # As "scanner | head": the reader has what it wanted, and the rest of
        # the tree is not walked for nobody. The first block's write finds
        # the reader gone, and the walk's thread lists no folder after it.
        self.interrupted_tree()
        with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
            log = os.path.join(logs, "log")
            reader, writer = os.pipe()
            os.close(reader)
            try:
                done = subprocess.run(
                    harness.argv(SCANNER, prefix=("strace", "-f", "-qq", "-o", log,
                                                  "-e", "trace=execve,write,getdents64")),
                    stdin=subprocess.DEVNULL, stdout=writer, timeout=harness.TIMEOUT)
            finally:
                os.close(writer)
            calls = harness.traced_calls(log)
        self.assertEqual(done.returncode, 0)
        walk = next(tid for tid, name, _, _ in calls if name == "execve")
        own = [(name, arguments, result) for tid, name, arguments, result in calls
               if tid == walk and name in ("write", "getdents64")]
        gone = [n for n, (name, arguments, result) in enumerate(own)
                if name == "write" and arguments.startswith("1,") and result < 0]
        self.assertEqual(len(gone), 1, own[-5:])
        self.assertEqual(own[gone[0] + 1:], [])
        # Most of the tree was still to walk.
        self.assertGreater(len(own), 100)

    def test_whole_report_through_a_non_blocking_pipe(self):
        # Far more than a pipe holds, written while nobody reads.
        names = ["a-file-with-a-name-long-enough-to-fill-%04d.txt" % n for n in range(2000)]
        lay(self.root, {name: b"" for name in names})
        self.assert_report(expected_report(self.root, {name: OK for name in names}),
                           prefix=(sys.executable, "-c", SLOW_NONBLOCKING_READER))

    def interrupted_tree(self):
        """200 folders of ten empty files; the report passes 64 KiB before
        the 150th folder. Returns the whole report."""
        for folder in range(200):
            lay(self.root, {"d%03d" % folder: {
                "file-%02d-with-a-long-enough-name.txt" % n: b"" for n in range(10)}})
        report, _ = run(SCANNER)
        self.assertGreater(len(report.split(b"\r\n")[1490]), 0)
        self.assertGreater(len(b"".join(report.splitlines(keepends=True)[:1490])), 65536)
        return report

    def report_of_a_held_run(self, injection):
        """The report, to a file, of a run in which strace holds back the
        system call that injection names; SIGTERM comes while it is held."""
        call = injection.split(":")[0]
        number = {"getdents64": 217, "write": 1}[call]
        report = os.path.join(self.dir, "report")
        with open(report, "wb") as out:
            held = self.start_traced(
                harness.argv(SCANNER, prefix=("strace", "-f", "-o", os.devnull,
                                              "-e", "trace=" + call, "-e", "inject=" + injection)),
                stdout=out)
            os.kill(wait_for_held_child(held.pid, number), signal.SIGTERM)
            held.wait(timeout=harness.TIMEOUT)
        with open(report, "rb") as f:
            return f.read()

    @harness.needs_tool("strace")
    def test_a_signal_keeps_the_report_handed_over(self):
        # The listing of the 150th folder is held back; the signal comes
        # meanwhile, and every line of the 149 folders before must be there.
        whole = self.interrupted_tree()
        report = self.report_of_a_held_run("getdents64:delay_enter=3000000:when=301")
        self.assertEqual(report, b"".join(whole.splitlines(keepends=True)[:1490]))

    @harness.needs_tool("strace")
    @harness.own_writes_only
    def test_a_signal_as_a_write_returns_writes_nothing_twice(self):
        # The first block's write is held as it returns; a handler let in
        # then would write the block again before its count is kept.
        whole = self.interrupted_tree()
        report = self.report_of_a_held_run("write:delay_exit=1000000:when=1")
        self.assertGreater(len(report), 65536 - 4096)
        self.assertEqual(report, whole[:len(report)])

    def scanner_waiting_for_room(self, preexec_fn=None, ends=None):
        """The scanner with its report in a pipe that took a block, then ROOM
        bytes more as the test read them, and now takes nothing. Returns the
        process, the pipe's read end and the bytes read. ends, if given, are
        the pipe's read and write ends."""
        read_end, write_end = ends or os.pipe()
        self.addCleanup(os.close, read_end)
        scanner = subprocess.Popen(harness.argv(SCANNER), stdin=subprocess.DEVNULL,
                                   stdout=write_end, preexec_fn=preexec_fn)
        os.close(write_end)
        self.addCleanup(scanner.wait)
        self.addCleanup(scanner.kill)
        wait_until_waiting_for_room(scanner.pid, read_end, 65536 - 4096)
        full = in_pipe(read_end)
        taken = os.read(read_end, ROOM)
        self.assertEqual(len(taken), ROOM)
        wait_until_waiting_for_room(scanner.pid, read_end, full - ROOM)
        return scanner, read_end, taken

    def test_a_signal_during_a_blocked_write_keeps_the_report(self):
        # The reader reads on only once the signal is in its handler: the
        # rest of the block, part of it written before, arrives once.
        whole = self.interrupted_tree()
        for signal_number in ENDING_SIGNALS:
            with self.subTest(signal_number):
                scanner, read_end, report = self.scanner_waiting_for_room()
                scanner.send_signal(signal_number)
                wait_until_taken(scanner.pid)
                report += read_to_the_end(read_end)
                self.assertEqual(scanner.wait(timeout=harness.TIMEOUT), -signal_number)
                self.assertGreater(len(report), 65536 + ROOM)
                self.assertEqual(report, whole[:len(report)])
                self.assertTrue(report.endswith(b" - ") or report.endswith(b"\r\n"),
                                report[-100:])

    def test_a_signal_ends_the_run_while_the_reader_stalls(self):
        # A pager left open, a FIFO whose reader sleeps: what the pipe took
        # is a prefix of the report, with nothing written twice.
        whole = self.interrupted_tree()
        for signal_number in ENDING_SIGNALS:
            with self.subTest(signal_number):
                scanner, read_end, report = self.scanner_waiting_for_room()
                start = time.monotonic()
                scanner.send_signal(signal_number)
                self.assertEqual(scanner.wait(timeout=harness.TIMEOUT), -signal_number)
                harness.assert_no_hang(self, time.monotonic() - start, "ending on the signal")
                report += read_to_the_end(read_end)
                self.assertGreater(len(report), 65536)
                self.assertEqual(report, whole[:len(report)])

    def report_pipe(self, kind):
        """The read and write ends of a new pipe, or of a new FIFO."""
        if kind == "pipe":
            return os.pipe()
        path = os.path.join(self.dir, "fifo")
        os.mkfifo(path)
        read_end = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        write_end = os.open(path, os.O_WRONLY)
        os.set_blocking(read_end, True)
        os.unlink(path)
        return read_end, write_end

    @harness.needs_tool("strace")
    def test_a_signal_ends_the_run_while_another_writer_takes_the_room(self):
        # Two scans into one pipe, or any writer that shares it: the room
        # that poll promised is taken before the scanner writes, and the
        # reader stalls. strace holds the scanner as poll returns, for as
        # long as the other writer takes to fill the pipe. Without the other
        # writer's bytes, what the pipe got is a prefix of the report, with
        # nothing written twice.
        whole = self.interrupted_tree()
        for kind in ("pipe", "fifo"):
            for signal_number in ENDING_SIGNALS:
                with self.subTest(kind=kind, signal=signal_number):
                    scanner, read_end, report = self.scanner_waiting_for_room(
                        ends=self.report_pipe(kind))
                    tracer = self.start_traced(
                        ["strace", "-p", str(scanner.pid), "-o", os.devnull, "-e", "trace=ppoll",
                         "-e", "inject=ppoll:delay_exit=10000000"], stdout=subprocess.DEVNULL)
                    wait_until_traced(scanner.pid, tracer.pid)
                    wait_until_waiting_for_room(scanner.pid, read_end, 65536 - select.PIPE_BUF)
                    report += os.read(read_end, select.PIPE_BUF)
                    wait_until_held_in(scanner.pid, 271)  # ppoll on x86-64
                    fill_pipe(scanner.pid)
                    tracer.terminate()
                    tracer.wait(timeout=harness.TIMEOUT)
                    wait_until_waiting_for_room(scanner.pid, read_end, 65536 - select.PIPE_BUF)
                    start = time.monotonic()
                    scanner.send_signal(signal_number)
                    self.assertEqual(scanner.wait(timeout=harness.TIMEOUT), -signal_number)
                    harness.assert_no_hang(self, time.monotonic() - start, "ending on the signal")
                    report = (report + read_to_the_end(read_end)).replace(b"\0", b"")
                    self.assertGreater(len(report), 65536)
                    self.assertEqual(report, whole[:len(report)])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        # As under nohup, or in a background job started without job control.
        whole = self.interrupted_tree()
        for signal_number in ENDING_SIGNALS:
            with self.subTest(signal_number):
                scanner, read_end, report = self.scanner_waiting_for_room(
                    preexec_fn=lambda: signal.signal(signal_number, signal.SIG_IGN))
                scanner.send_signal(signal_number)
                report += read_to_the_end(read_end)
                self.assertEqual(scanner.wait(timeout=harness.TIMEOUT), 0)
                self.assertEqual(report, whole)

    @harness.needs_tool("strace")
    def test_a_terminal_gets_each_piece_at_once(self):
        lay(self.root, {"f%02d" % n: b"" for n in range(20)})
        primary, secondary = pty.openpty()
        self.addCleanup(os.close, primary)
        with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
            log = os.path.join(logs, "log")
            command = harness.argv(SCANNER, prefix=("strace", "-o", log, "-e", "trace=write"))
            subprocess.run(command, stdin=subprocess.DEVNULL, stdout=secondary,
                           timeout=harness.TIMEOUT)
            os.close(secondary)
            with open(log) as f:
                writes = [call for call in f if call.startswith("write(1,")]
        self.assertEqual(len(writes), 40)


if __name__ == "__main__":
    unittest.main()
