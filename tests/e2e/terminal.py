"""The programs run as from a terminal: standard error on a pseudo-terminal,
and what a person would see on it."""

import fcntl
import os
import pty
import re
import select
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time

import harness

COLUMNS = 600
ROWS = 40


class _Reader(threading.Thread):
    """Reads the terminal's side of a pseudo-terminal, after a stall of so
    many seconds, until told to stop and nothing more comes. Under Wine a
    helper process may hold the terminal open after the program ended, so
    its end is not waited for."""

    def __init__(self, master, stall):
        super().__init__(daemon=True)
        self.master = master
        self.stall = stall
        self.data = bytearray()
        self.stopping = threading.Event()

    def run(self):
        time.sleep(self.stall)
        quiet_since = None
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    return
                if not chunk:
                    return
                self.data += chunk
                quiet_since = None
                continue
            if not self.stopping.is_set():
                continue
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since > 0.3:
                return


# A progress line as it is drawn.
_DRAWN = re.compile(rb"\r[^\r\n]+: \d+ files? examined, \d+ infected; ")


def _traced_program(pid):
    """The pid of the program that pid, a tracer such as strace, runs; pid
    itself once it runs no other."""
    deadline = time.monotonic() + harness.TIMEOUT
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
        except FileNotFoundError:
            return pid
        if children:
            return int(children[0])
        time.sleep(0.01)
    raise AssertionError("the tracer started no program")


def _interrupt_when_drawn(process, reader, signal_number, traced):
    """Sends signal_number to the program once a progress line is drawn."""
    deadline = time.monotonic() + harness.TIMEOUT
    while not _DRAWN.search(bytes(reader.data)):
        if time.monotonic() > deadline or process.poll() is not None:
            raise AssertionError("no progress line was drawn: %r" % bytes(reader.data))
        time.sleep(0.01)
    os.kill(_traced_program(process.pid) if traced else process.pid, signal_number)


def _wait_until_full(process):
    """Waits until process has filled its standard output's pipe, and so
    waits for its reader, or has ended."""
    pipe = process.stdout.fileno()
    room = fcntl.fcntl(pipe, fcntl.F_GETPIPE_SZ) - select.PIPE_BUF
    deadline = time.monotonic() + harness.TIMEOUT
    while process.poll() is None and time.monotonic() < deadline:
        held = struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]
        if held >= room:
            return
        time.sleep(0.01)


def run_on_terminal(program, args=(), cwd=None, output="pipe", stall=0.0, prefix=(),
                    timeout=harness.TIMEOUT, interrupt=None):
    """Runs program with args and standard error on a pseudo-terminal of
    COLUMNS columns; returns (report, terminal bytes, exit code).

    output is where standard output goes: "pipe", "socket", "file", or
    "terminal", the same pseudo-terminal, where the report is part of the
    terminal's bytes and report is None. interrupt, where given, is a signal
    sent to the program once it has drawn a progress line; the program that
    a prefix runs gets it. stall is how long, in seconds, standard output and
    the terminal go unread at first, so that a scan that fills them waits for
    its reader, as it would on a slow disk, long enough to draw a progress
    line; a pipe goes unread that long from when the scan has filled it,
    however long the program took to start on a busy machine.
    """
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    reader = _Reader(master, stall)
    reader.start()
    try:
        with tempfile.TemporaryFile() as out_file:
            ends = socket.socketpair() if output == "socket" else None
            # As small as a pipe's, so that a socket unread stalls the scan.
            for end in ends or ():
                end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
                end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            stdout = {"pipe": subprocess.PIPE, "file": out_file, "terminal": slave,
                      "socket": ends and ends[1]}[output]
            command = harness.argv(program, prefix=prefix) + list(args)
            process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                                       stderr=slave)
            os.close(slave)
            slave = None
            try:
                if stall:
                    if output == "pipe":
                        _wait_until_full(process)
                    time.sleep(stall)
                if interrupt is not None:
                    _interrupt_when_drawn(process, reader, interrupt, bool(prefix))
                if ends:
                    ends[1].close()
                    report = b""
                    while piece := ends[0].recv(65536):
                        report += piece
                    ends[0].close()
                    process.wait(timeout=timeout)
                else:
                    report, _ = process.communicate(timeout=timeout)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            if output == "file":
                out_file.seek(0)
                report = out_file.read()
        reader.stopping.set()
        reader.join(timeout)
        return report, bytes(reader.data), process.returncode
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


# A control sequence: CSI with its parameters and final byte, or an operating
# system command up to its BEL or ST, or an escape with one more byte.
_SEQUENCE = re.compile(r"\x1b\[([0-9;?]*)([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b.")


class Screen:
    """What a person sees of a terminal's bytes: the rows kept, as a terminal
    of COLUMNS columns with endless scroll-back shows them, and every row's
    text as it was each time the cursor left it or went back to its start,
    so that a line drawn over itself is seen in each of its states."""

    def __init__(self, data):
        self.rows = [[]]
        # The rows that a line too long for the one before it wrapped into.
        self.wrapped = set()
        self.row = self.column = 0
        self.seen = []
        text = data.decode("utf-8", errors="replace")
        position = 0
        for match in _SEQUENCE.finditer(text):
            self._put(text[position:match.start()])
            if match[2]:
                self._control(match[1], match[2])
            position = match.end()
        self._put(text[position:])
        self._look()

    def lines(self):
        """The rows shown, without trailing blanks or blank rows at the end."""
        lines = ["".join(row).rstrip() for row in self.rows]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def logical_lines(self):
        """The lines shown, each row that a line wrapped into joined back
        to it, without trailing blanks or blank lines at the end."""
        lines = []
        for n, row in enumerate(self.rows):
            text = "".join(row)
            if n in self.wrapped and lines:
                lines[-1] = lines[-1].ljust(COLUMNS) + text
            else:
                lines.append(text)
        lines = [line.rstrip() for line in lines]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def _look(self):
        text = "".join(self.rows[self.row]).rstrip()
        if text and (not self.seen or self.seen[-1] != text):
            self.seen.append(text)

    def _go(self, row, column):
        self._look()
        while len(self.rows) <= row:
            self.rows.append([])
        self.row, self.column = row, max(0, min(column, COLUMNS - 1))

    def _put(self, text):
        for char in text:
            if char == "\r":
                self._go(self.row, 0)
            elif char == "\n":
                self._go(self.row + 1, self.column)
            elif char == "\b":
                self.column = max(0, self.column - 1)
            elif char >= " ":
                if self.column >= COLUMNS:
                    self._go(self.row + 1, 0)
                    self.wrapped.add(self.row)
                cells = self.rows[self.row]
                cells.extend(" " * (self.column + 1 - len(cells)))
                cells[self.column] = char
                self.column += 1

    def _control(self, parameters, final):
        numbers = [int(n) if n.isdigit() else 0 for n in parameters.split(";")]
        first = numbers[0] or 1
        top = max(0, len(self.rows) - ROWS)
        if final == "K":
            self._look()
            cells = self.rows[self.row]
            if numbers[0] == 0:
                del cells[self.column:]
            else:
                end = len(cells) if numbers[0] == 2 else self.column + 1
                cells[:end] = " " * min(end, len(cells))
        elif final in "Hf":
            column = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self._go(top + first - 1, column - 1)
        elif final == "G":
            self._go(self.row, first - 1)
        elif final == "A":
            self._go(max(top, self.row - first), self.column)
        elif final == "B":
            self._go(self.row + first, self.column)
        elif final == "C":
            self._go(self.row, self.column + first)
        elif final == "D":
            self._go(self.row, self.column - first)
        elif final == "J" and numbers[0] == 2:
            self._look()
            self.rows[top:] = [[] for _ in self.rows[top:]]
