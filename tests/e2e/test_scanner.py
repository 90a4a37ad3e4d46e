"""scanner, run over trees laid below the drives folder."""

import collections
import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import unittest.mock

import fixtures
import harness
from fixtures import ROWS
from harness import SCANNER, run

ROOT = "d:\\Tolvaris\\_dev\\av"
OK = "ok"
ERROR = "error opening"


def setUpModule():
    if harness.EMULATOR and harness.READ_AHEAD == "ring" and \
            not harness.emulator_offers_io_uring():
        raise unittest.SkipTest("the ring path: qemu-user offers no io_uring")


def infected(row):
    return "infected with " + ROWS[row][0]


def shown(name):
    """A POSIX name as a report line shows it."""
    return "".join("?" if ord(c) < 32 or ord(c) == 127 else "/" if c == "\\" else c
                   for c in name)


def line(components, verdict):
    return ROOT + "".join("\\" + shown(c) for c in components) + " - " + verdict


def lay(directory, tree):
    """Makes tree below directory: a dict is a folder, bytes a file's
    contents, a callable makes the entry at the path it is given."""
    for name, item in tree.items():
        path = os.path.join(directory, name)
        if isinstance(item, dict):
            os.makedirs(path)
            lay(path, item)
        elif isinstance(item, bytes):
            fixtures.write(path, item)
        else:
            item(path)


def expected_report(root, verdicts, unentered=()):
    """The report lines for the tree at root: in each folder its files, then
    each subfolder's whole subtree, in the order Linux lists them.

    verdicts maps each reported file's path below root, '/' between names, to
    its verdict; unentered names the folders the walk must not enter.
    """
    verdicts = dict(verdicts)
    lines = []

    def is_dir(entry):
        # A link that cannot be followed, a loop among them, is no folder.
        try:
            return entry.is_dir()
        except OSError:
            return False

    def walk(directory, components):
        entries = [e for e in os.scandir(directory) if not e.name.startswith(".")]
        for entry in entries:
            if not is_dir(entry):
                path = components + [entry.name]
                lines.append(line(path, verdicts.pop("/".join(path))))
        for entry in entries:
            path = components + [entry.name]
            if is_dir(entry) and "/".join(path) not in unentered:
                walk(entry.path, path)

    walk(root, [])
    assert not verdicts, "files the walk does not reach: %s" % sorted(verdicts)
    return lines


# Blocks in opening the FIFO named by its argument for writing until a reader
# opens it, then writes to it.
FIFO_WRITER = r"""
import sys
with open(sys.argv[1], "wb") as fifo:
    fifo.write(b"all of it")
"""


# Swaps the folder named by its first argument, now a real folder, now a
# link out of the tree, each held in the folder named by its second while
# the other is in place, every half millisecond, until it is killed.
SWAPPER = r"""
import os, sys, time
folder, hold = sys.argv[1:]
real, link = os.path.join(hold, "real"), os.path.join(hold, "link")
while True:
    for held in (real, link):
        os.rename(held, folder)
        time.sleep(0.0005)
        os.rename(folder, held)
"""


# Runs the command in its arguments after the first two under a descriptor
# limit of the first, with as many more descriptors open as the second says,
# as a parent may leave them.
HOLDING_DESCRIPTORS = r"""
import os, resource, sys
limit, held = int(sys.argv[1]), int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_NOFILE, (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
for fd in range(10, 10 + held):
    os.dup2(2, fd)
os.execvp(sys.argv[3], sys.argv[3:])
"""


def read_text(path):
    with open(path) as f:
        return f.read()


def wait_until_blocked_in_fifo_open(pid):
    deadline = time.monotonic() + harness.TIMEOUT
    while read_text("/proc/%d/wchan" % pid) != "wait_for_partner":
        if time.monotonic() > deadline:
            raise AssertionError("the FIFO's writer never came to wait for a reader")
        time.sleep(0.01)


def traced_child(pid):
    """The first child of pid, or of the tracer that pid runs, seccomp filter
    or not."""
    children = read_text("/proc/%d/task/%d/children" % (pid, pid)).split()
    try:
        if children and read_text("/proc/%s/comm" % children[0]).strip() == "strace":
            return traced_child(int(children[0]))
    except (ProcessLookupError, FileNotFoundError):
        return []  # one of the tracer's own short-lived probes, gone
    return children


def child_state(pid, call):
    """The state letter of process pid, "held elsewhere" when it is stopped
    in another system call than call (if given), or "" once it has gone: a
    tracer's first children include its own short-lived probes."""
    try:
        state = read_text("/proc/%s/stat" % pid).rsplit(")", 1)[1].split()[0]
        if state == "t" and call is not None and \
                read_text("/proc/%s/syscall" % pid).split()[0] != str(call):
            return "held elsewhere"
        return state
    except (ProcessLookupError, FileNotFoundError):
        return ""


def kill_group(group):
    """Kills every process left in the process group."""
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def wait_for_held_child(tracer, call=None):
    """The pid of the tracer's child once it has stayed stopped for 0.2 s,
    as it does in a system call that the tracer holds back. A tracer slow
    to be scheduled on a busy machine leaves its child stopped too: call,
    an x86-64 system call number, is the one the child must be held in."""
    deadline = time.monotonic() + harness.TIMEOUT
    stopped_since = None
    while time.monotonic() < deadline:
        children = traced_child(tracer)
        state = child_state(children[0], call) if children else ""
        if state != "t":
            stopped_since = None
        elif stopped_since is None:
            stopped_since = time.monotonic()
        elif time.monotonic() - stopped_since > 0.2:
            return int(children[0])
        time.sleep(0.01)
    raise AssertionError("the traced scanner was never held")


class FileEvents:
    """What inotify tells of the files in the given folders while this is
    open: the events that mask asks for, in the order they came."""

    IN_ACCESS = 0x1
    IN_CLOSE_NOWRITE = 0x10
    IN_OPEN = 0x20
    IN_Q_OVERFLOW = 0x4000
    IN_ISDIR = 0x40000000
    EVENT = struct.Struct("iIII")

    def __init__(self, folders, mask):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.top = folders[0]
        self.folders = {}
        for folder in folders:
            watch = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), mask)
            if watch < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch", folder)
            self.folders[watch] = folder

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def events(self):
        """(path below the first folder, '/' between names, mask) of each
        event; those of folders, such as a listing read, are left out."""
        found, data = [], b""
        try:
            while True:
                data += os.read(self.fd, 65536)
        except BlockingIOError:
            pass
        while data:
            watch, mask, _, length = self.EVENT.unpack_from(data)
            name = data[self.EVENT.size:self.EVENT.size + length].rstrip(b"\0")
            data = data[self.EVENT.size + length:]
            if mask & self.IN_Q_OVERFLOW:
                raise AssertionError("inotify's queue overflowed: events were lost")
            if name and not mask & self.IN_ISDIR:
                path = os.path.join(self.folders[watch], os.fsdecode(name))
                found.append((os.path.relpath(path, self.top), mask))
        return found

    def files(self):
        """The paths of the files that had any of the events."""
        return {path for path, _ in self.events()}


# How a listed regular file is opened, by whichever thread opens it: never
# blocking on a FIFO, never following a link put in its place.
WINDOW_OPEN_FLAGS = frozenset({"O_RDONLY", "O_NONBLOCK", "O_NOCTTY", "O_NOFOLLOW", "O_CLOEXEC"})


def link(target):
    return lambda path: os.symlink(target, path)


class ScannerCase(harness.TempDirTest):
    def setUp(self):
        super().setUp()
        self.root = harness.empty_scanner_root()

    def assert_report(self, expected, any_listing_order=False, **kwargs):
        """The scanner prints exactly the expected lines, each ending in CR
        LF, exits with 0, and is quick about it. With any_listing_order the
        entries of one folder may come in any order, as long as the report
        is still the same walk."""
        start = time.monotonic()
        output, code = run(SCANNER, **kwargs)
        elapsed = time.monotonic() - start
        expected = os.fsencode("".join(text + "\r\n" for text in expected))
        if any_listing_order:
            harness.assert_same_walk(self, output, expected)
        else:
            self.assertEqual(output.splitlines(keepends=True), expected.splitlines(keepends=True))
            self.assertEqual(output, expected)
        self.assertEqual(code, 0)
        # A program run through another one is timed with it: only the
        # scanner's own runs are held to the limit.
        if not kwargs.get("prefix"):
            harness.assert_no_hang(self, elapsed)

    def assert_tree_report(self, verdicts, unentered=(), **kwargs):
        # Windows lists a folder in an order of its own.
        self.assert_report(expected_report(self.root, verdicts, unentered),
                           any_listing_order=harness.WINE, **kwargs)

    def start_traced(self, command, stdout):
        """Starts command, a run under strace, in a process group of its own,
        which the test's end kills whole: a tracer killed alone leaves its
        scanner stopped, holding the test's output open."""
        held = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                start_new_session=True)
        self.addCleanup(held.wait)
        self.addCleanup(kill_group, held.pid)
        return held


class ScannerTest(ScannerCase):
    def test_order_dot_names_and_every_verdict(self):
        sample = [fixtures.sample(value) for _, value in ROWS]
        lay(self.root, {
            "clean.txt": fixtures.clean(150),
            "short.vbs": sample[2][:149],
            "empty.txt": b"",
            "sys602.bat": sample[0],
            "links.vbs": sample[1],
            "love.vbs": sample[2],
            "long.vbs": fixtures.sample(ROWS[2][1], size=100000),
            ".hidden.vbs": sample[2],
            "...": sample[2],
            "sub1": {"a.txt": b"text", "deeper": {"b.bat": sample[0]}, "void": {}},
            "sub2": {"c.vbs": sample[1], ".d.vbs": sample[1]},
            ".git": {"e.vbs": sample[2], "more": {"f.vbs": sample[2]}},
            "empty": {},
        })
        self.assert_tree_report({
            "clean.txt": OK, "short.vbs": OK, "empty.txt": OK,
            "sys602.bat": infected(0), "links.vbs": infected(1), "love.vbs": infected(2),
            "long.vbs": infected(2),
            "sub1/a.txt": OK, "sub1/deeper/b.bat": infected(0), "sub2/c.vbs": infected(1),
        })

    def test_files_come_before_every_subdirectory(self):
        # Many entries, so that the listing interleaves files and folders.
        tree = {}
        for n in range(40):
            tree["f%02d" % n] = b"x"
            tree["d%02d" % n] = {"inner%02d" % n: b"y", "sub": {"leaf": b"z"}}
        lay(self.root, tree)
        verdicts = {name: OK for name in tree if name.startswith("f")}
        for n in range(40):
            verdicts["d%02d/inner%02d" % (n, n)] = OK
            verdicts["d%02d/sub/leaf" % n] = OK
        self.assert_tree_report(verdicts)

    def test_nothing_to_report(self):
        def missing(root):
            os.rmdir(root)

        def a_file(root):
            os.rmdir(root)
            fixtures.write(root, fixtures.sample(ROWS[2][1]))

        def only_hidden_and_empty(root):
            lay(root, {".x.vbs": fixtures.sample(ROWS[2][1]), "a": {"b": {}}, ".c": {}})

        # The build's drives folder: a drives folder named at run time must
        # hold the root.
        with harness.built_in_drives() as drives:
            for make in (missing, a_file, only_hidden_and_empty):
                with self.subTest(make.__name__):
                    make(harness.empty_scanner_root(drives))
                    self.assert_report([])

    def test_no_standard_input(self):
        # Standard input is never read, so a cron job's closed one changes
        # nothing.
        lay(self.root, {"love.vbs": fixtures.sample(ROWS[2][1])})
        self.assert_report(expected_report(self.root, {"love.vbs": infected(2)}),
                           stdin=harness.NO_STDIN)

    def test_giant_sparse_files_are_judged_by_their_whole_size(self):
        verdicts = {}
        for n, size in enumerate(fixtures.GIANT_SIZES):
            row = n % len(ROWS)
            fixtures.write_sparse(os.path.join(self.root, "giant%d.vbs" % n), size,
                                  fixtures.window(ROWS[row][1]))
            verdicts["giant%d.vbs" % n] = infected(row)
        fixtures.write_sparse(os.path.join(self.root, "clean.iso"), 2**32 + 5, bytes(75))
        verdicts["clean.iso"] = OK
        self.assert_tree_report(verdicts)

    def test_long_report_to_a_file_or_a_pipe(self):
        # More report than a pipe's buffer of 64 KiB holds, so that on POSIX
        # it survives short writes to a full pipe.
        verdicts = {}
        for folder in ("", "sub/"):
            for n in range(350):
                path = folder + "file %04d %s.txt" % (n, "x" * 80)
                fixtures.write(os.path.join(self.root, path), bytes(150 if n % 2 else 10))
                verdicts[path] = OK
        for output in ("file", "pipe"):
            with self.subTest(output):
                self.assert_tree_report(verdicts, output=output)

    def test_depth_chain_of_60(self):
        # The root's frame and 53 below it: the folder 54 levels down is
        # not entered, and the walk goes on with the chain's siblings.
        chain = self.root
        verdicts = {"f": OK}
        for depth in range(1, 61):
            chain = os.path.join(chain, "d")
            fixtures.write(os.path.join(chain, "f"), b"x")
            if depth <= 53:
                verdicts["d/" * depth + "f"] = OK
        lay(self.root, {"f": b"x", "z": {"f": b"x"}})
        verdicts["z/f"] = OK
        self.assert_tree_report(verdicts, unentered={"/".join(["d"] * 54)})

    def test_path_length_limits(self):
        # The root and a 100-character folder take 121 characters with their
        # separators. A file's path may have 259; a folder is entered when
        # its search pattern, its path and "\*.*", has at most 259.
        folder = "p" * 100
        self.assertEqual(len(ROOT + "\\" + folder + "\\"), 121)
        sample = fixtures.sample(ROWS[0][1])
        lay(self.root, {folder: {
            "a" * 138: sample,
            "b" * 139: sample,
            "c" * 255: sample,
            "s" * 134: {"f": sample},
            "t" * 135: {"f": sample},
        }})
        self.assert_tree_report({
            folder + "/" + "a" * 138: infected(0),
            folder + "/" + "b" * 139: ERROR,
            folder + "/" + "c" * 255: ERROR,
            folder + "/" + "s" * 134 + "/f": infected(0),
        }, unentered={folder + "/" + "t" * 135})

    def test_links_back_up_the_tree_are_not_entered(self):
        # Each way back leads to a folder the walk is inside, so none gets a
        # line, and every file is reported once.
        lay(self.root, {
            "top.txt": b"x",
            "a": {"a.txt": b"x", "up": link(".."),
                  "b": {"b.txt": b"x", "back": link(".."), "self": link(".")}},
        })
        unentered = {"a/up", "a/b/back", "a/b/self"}
        if not harness.WINE:
            # Its entries are the scanner's own descriptors: open searches
            # of the folders above, which are ways back too, and streams.
            os.symlink("/proc/self/fd", os.path.join(self.root, "a", "fd"))
            unentered.add("a/fd")
        start = time.monotonic()
        output, code = run(SCANNER)
        harness.assert_no_hang(self, time.monotonic() - start)
        self.assertEqual(code, 0)
        # The descriptors' numbers vary from run to run; each is a single
        # level, a link to a file or a way back.
        fd_folder = os.fsencode(ROOT + "\\a\\fd\\")
        lines = output.splitlines(keepends=True)
        for text in lines:
            if text.startswith(fd_folder):
                self.assertRegex(text[len(fd_folder):], rb"^\d+ - ")
        rest = b"".join(text for text in lines if not text.startswith(fd_folder))
        expected = expected_report(self.root, {"top.txt": OK, "a/a.txt": OK, "a/b/b.txt": OK},
                                   unentered)
        expected = os.fsencode("".join(text + "\r\n" for text in expected))
        if harness.WINE:
            harness.assert_same_walk(self, rest, expected)
        else:
            self.assertEqual(rest, expected)

    def test_links_to_folders_are_not_entered(self):
        # 40 folders, each with a file and two links to the next, would make
        # 2^39 paths; a link out of the tree would walk whatever it leads to.
        # A link to a file is a file.
        outside = os.path.join(self.dir, "outside")
        lay(outside, {"love.vbs": fixtures.sample(ROWS[2][1])})
        tree = {"out": link(outside), "to_file.vbs": link(os.path.join(outside, "love.vbs"))}
        verdicts = {"to_file.vbs": infected(2)}
        unentered = {"out"}
        for n in range(40):
            tree["c%02d" % n] = {"f": fixtures.clean(200)}
            verdicts["c%02d/f" % n] = OK
            if n < 39:
                for name in ("a", "b"):
                    tree["c%02d" % n][name] = link(os.path.join("..", "c%02d" % (n + 1)))
                    unentered.add("c%02d/%s" % (n, name))
        lay(self.root, tree)
        self.assert_tree_report(verdicts, unentered)


@harness.posix_only
class ScannerPosixTest(ScannerCase):
    def test_links(self):
        outside = os.path.join(self.dir, "outside")
        lay(outside, {
            "love.vbs": fixtures.sample(ROWS[2][1]),
            ".dotted.bat": fixtures.sample(ROWS[0][1]),
            "folder": {"links.vbs": fixtures.sample(ROWS[1][1])},
        })
        lay(self.root, {
            "to_file.vbs": link(os.path.join(outside, "love.vbs")),
            "to_dotted": link(os.path.join(outside, ".dotted.bat")),
            "to_folder": link(os.path.join(outside, "folder")),
            "dangling.vbs": fixtures.dangling_link,
            "dangling_dir": link("nowhere/"),
            "self_loop": fixtures.link_loop,
            ".hidden_link": link(os.path.join(outside, "love.vbs")),
        })
        self.assert_tree_report({
            "to_file.vbs": infected(2), "to_dotted": infected(0),
            "dangling.vbs": ERROR, "dangling_dir": ERROR, "self_loop": ERROR,
        }, unentered={"to_folder"})

    def test_a_bind_mount_of_a_folder_above_is_not_entered(self):
        # A bind mount is no link: it is known as the folder it shows, which
        # the walk is inside. The scanner runs in a mount namespace of its own.
        lay(self.root, {"top.txt": b"x", "a": {"a.txt": b"x", "up": {}}, "z": {"z.txt": b"x"}})
        mount = ("unshare", "--map-root-user", "--mount", "sh", "-c",
                 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", self.root,
                 os.path.join(self.root, "a", "up"))
        if subprocess.run([*mount, "true"], stdin=subprocess.DEVNULL,
                          capture_output=True).returncode != 0:
            self.skipTest("no mount namespace to be had")
        self.assert_report(expected_report(self.root, {"top.txt": OK, "a/a.txt": OK,
                                                       "z/z.txt": OK}), prefix=mount)

    def test_the_root_linked_to_dev(self):
        # The root may be a link. /dev/fd, a link to the scanner's own
        # descriptors and through them to the folders it is searching, is
        # not entered.
        os.rmdir(self.root)
        os.symlink("/dev", self.root)
        start = time.monotonic()
        output, code = run(SCANNER)
        harness.assert_no_hang(self, time.monotonic() - start)
        self.assertEqual(code, 0)
        self.assertIsNone(harness.walk_problem(output))
        self.assertIn(os.fsencode(line(["null"], ERROR)) + b"\r\n", output)

    def test_special_files_get_a_line_and_never_block(self):
        lay(self.root, {"fifo": fixtures.fifo, "socket": fixtures.unix_socket,
                        "love.vbs": fixtures.sample(ROWS[2][1]),
                        "sub": {"fifo.vbs": fixtures.fifo}})
        verdicts = {"fifo": ERROR, "socket": ERROR, "love.vbs": infected(2), "sub/fifo.vbs": ERROR}
        try:
            fixtures.null_device(os.path.join(self.root, "null"))
            verdicts["null"] = ERROR
        except PermissionError:
            pass  # no device nodes without the right to make them
        self.assert_tree_report(verdicts)

    def test_a_waiting_fifo_writer_stays_blocked_and_untouched(self):
        # Opening the FIFO, even for an instant, would release its writer.
        lay(self.root, {"fifo": fixtures.fifo, "to_fifo": link("fifo"),
                        "love.vbs": fixtures.sample(ROWS[2][1])})
        fifo = os.path.join(self.root, "fifo")
        writer = subprocess.Popen([sys.executable, "-c", FIFO_WRITER, fifo],
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(writer.kill)
        wait_until_blocked_in_fifo_open(writer.pid)
        self.assert_tree_report({"fifo": ERROR, "to_fifo": ERROR, "love.vbs": infected(2)})
        # A released writer finds the reader gone and dies of SIGPIPE.
        time.sleep(0.3)
        self.assertIsNone(writer.poll(), "the writer was released")
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        self.assertEqual(writer.wait(timeout=harness.TIMEOUT), 0)
        self.assertEqual(os.read(reader, 100), b"all of it")

    @harness.needs_tool("strace")
    def test_special_files_are_never_opened(self):
        tree = {"special-fifo": fixtures.fifo, "special-socket": fixtures.unix_socket,
                "link-to": {}}
        # Made beside the root, on its file system, since a rename cannot
        # cross one.
        beside = os.path.dirname(self.root)
        for name, make in (("special-null", fixtures.null_device),
                           ("special-loop", fixtures.block_device)):
            try:
                make(os.path.join(beside, name))
                tree[name] = lambda path, name=name: os.rename(os.path.join(beside, name), path)
            except PermissionError:
                pass  # no device nodes without the right to make them
        specials = [name for name in tree if name.startswith("special-")]
        for name in specials:
            tree["link-to"][name] = link(os.path.join("..", name))
        lay(self.root, tree)
        with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
            log = os.path.join(logs, "log")
            self.assert_tree_report(
                {**{name: ERROR for name in specials},
                 **{"link-to/" + name: ERROR for name in specials}},
                prefix=("strace", "-f", "-qq", "-o", log, "-e", "trace=open,openat,openat2"))
            with open(log, errors="replace") as f:
                opened = [call for call in f if "special-" in call]
        self.assertEqual(opened, [])

    @harness.needs_tool("strace")
    def test_a_link_swapped_in_after_the_listing_is_not_followed_to_a_fifo(self):
        # As below, but what takes the listed file's place is a link to a
        # FIFO whose writer waits: an open that followed it would release
        # the writer.
        lay(self.root, {"swap.vbs": fixtures.sample(ROWS[2][1])})
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        swapped = os.path.join(os.path.dirname(self.root), "link")
        os.symlink(fifo, swapped)
        writer = subprocess.Popen([sys.executable, "-c", FIFO_WRITER, fifo],
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(writer.kill)
        wait_until_blocked_in_fifo_open(writer.pid)
        report = self.held_listing_report(lambda: os.rename(
            swapped, os.path.join(self.root, "swap.vbs")))
        self.assertEqual(report.decode(), line(["swap.vbs"], ERROR) + "\r\n")
        time.sleep(0.3)
        self.assertIsNone(writer.poll(), "the writer was released")

    def held_listing_report(self, swap):
        """The report of a run whose root listing is held back after it
        named its files, while swap runs."""
        held = self.start_traced(
            harness.argv(SCANNER, prefix=(
                "strace", "-f", "-o", os.devnull, "-e", "trace=getdents64",
                "-e", "inject=getdents64:delay_enter=1000000:when=2")),
            stdout=subprocess.PIPE)
        wait_for_held_child(held.pid, 217)  # getdents64 on x86-64
        swap()
        report, _ = held.communicate(timeout=harness.TIMEOUT)
        return report

    @harness.needs_tool("strace")
    def test_a_file_swapped_for_a_device_is_not_judged_by_its_bytes(self):
        # The root's listing is held back after it named swap.vbs a regular
        # file; meanwhile a device that reads as zeros, whose window would
        # be "ok", takes its place.
        lay(self.root, {"swap.vbs": fixtures.sample(ROWS[2][1])})
        device = os.path.join(os.path.dirname(self.root), "zero")
        try:
            fixtures.zero_device(device)
        except PermissionError:
            self.skipTest("no device nodes without the right to make them")
        self.addCleanup(lambda: os.path.lexists(device) and os.remove(device))
        report = self.held_listing_report(
            lambda: os.rename(device, os.path.join(self.root, "swap.vbs")))
        self.assertEqual(report.decode(), line(["swap.vbs"], ERROR) + "\r\n")

    def test_a_folder_swapped_for_a_link_while_the_scan_runs_never_leads_out(self):
        # Whoever may write in the tree swaps one of its folders for a link
        # out of it and back, as fast as a loop can, while the scanner runs
        # again and again: whichever moment a swap hits, no report shows a
        # name from outside. The folder is held beside the root, on its
        # file system, since a rename cannot cross one.
        beside = tempfile.mkdtemp(prefix="sigscan-", dir=os.path.dirname(self.root))
        self.addCleanup(shutil.rmtree, beside, ignore_errors=True)
        outside = os.path.join(beside, "outside")
        lay(outside, {"SECRET-outside.txt": b"x", "deeper": {"SECRET-below.txt": b"x"}})
        lay(self.root, {"a": {"f%04d" % n: b"x" for n in range(2000)},
                        "d": {"inside.txt": b"x"}})
        hold = os.path.join(beside, "hold")
        os.makedirs(hold)
        os.rename(os.path.join(self.root, "d"), os.path.join(hold, "real"))
        os.symlink(outside, os.path.join(hold, "link"))
        swapper = subprocess.Popen([sys.executable, "-c", SWAPPER,
                                    os.path.join(self.root, "d"), hold])
        self.addCleanup(swapper.wait)
        self.addCleanup(swapper.kill)
        deadline = time.monotonic() + 3 * harness.TIME_SCALE
        # On a loaded machine the real folder may be missed for a while: the
        # runs go on until one has found it, up to this long.
        last_chance = time.monotonic() + 60 * harness.TIME_SCALE
        runs = inside = 0
        while time.monotonic() < deadline or runs < 10 or (
                inside == 0 and time.monotonic() < last_chance):
            output, code = run(SCANNER)
            self.assertEqual(code, 0)
            self.assertEqual([text for text in output.splitlines() if b"SECRET" in text], [],
                             "run %d left the tree" % runs)
            self.assertEqual(output.count(b"\\a\\f"), 2000)
            runs += 1
            inside += b"inside.txt" in output
        self.assertIsNone(swapper.poll(), "the swaps stopped")
        # Some runs found the real folder in place, or the swaps missed
        # every moment that matters.
        self.assertGreater(inside, 0)

    def test_a_long_drives_folder_loses_no_file_of_a_deep_tree(self):
        # A drives folder of 3,960 bytes leaves room for the root's path
        # within PATH_MAX, though not for the folders below it: each is
        # looked up from the root's descriptor, never by its whole path,
        # so none is lost, nor the infected file at the bottom.
        sample = fixtures.sample(ROWS[0][1])
        with tempfile.TemporaryDirectory() as mine:
            drives = mine
            while len(drives) < 3960:
                drives = os.path.join(drives, "a" * min(200, 3959 - len(drives)))
            root = os.path.join(drives, "d", "Tolvaris", "_dev", "av")
            os.makedirs(root)
            lines = []
            folder = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
            components = []
            for depth in range(10):
                name = "level-%02d-" % depth + "p" * 11
                os.mkdir(name, dir_fd=folder)
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
                os.close(folder)
                folder = inner
                components.append(name)
                last = depth == 9
                file = os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=folder)
                os.write(file, sample if last else b"x")
                os.close(file)
                lines.append(line(components + ["f"], infected(0) if last else OK))
            os.close(folder)
            self.assertGreater(len(os.path.join(root, *components)), 4096)
            with unittest.mock.patch.dict(os.environ, {"SIGSCAN_DRIVES_DIR": drives}):
                self.assert_report(lines)

    def test_a_deep_tree_needs_few_descriptors(self):
        # Each level once held its directory open while its subdirectories
        # were walked, so a low limit silently cut the tree.
        chain, verdicts = self.root, {}
        for depth in range(30):
            fixtures.write(os.path.join(chain, "f"), b"x")
            verdicts["d/" * depth + "f"] = OK
            chain = os.path.join(chain, "d")
        os.makedirs(chain)
        self.assert_tree_report(verdicts, prefix=("sh", "-c", 'ulimit -n 10 && exec "$0" "$@"'))

    def test_short_read_is_an_error_not_a_stale_verdict(self):
        # The infected file comes first, so a short read after it would find
        # its window still in the buffer.
        lay(self.root, {"sub": {"short": fixtures.short_reading_link},
                        "love.vbs": fixtures.sample(ROWS[2][1])})
        self.assert_report([line(["love.vbs"], infected(2)), line(["sub", "short"], ERROR)])

    def test_backslash_decoy(self):
        # The infected file literally named "a\b.vbs" must be reported as
        # itself, not confused with the clean a/b.vbs.
        lay(self.root, {"a\\b.vbs": fixtures.sample(ROWS[2][1]),
                        "a": {"b.vbs": fixtures.clean(150)}})
        self.assert_report([ROOT + "\\a/b.vbs - " + infected(2), ROOT + "\\a\\b.vbs - ok"])

    def test_backslash_in_folder_names(self):
        lay(self.root, {"x\\y": {"z\\w.bat": fixtures.sample(ROWS[0][1])}, "x": {"y": {}}})
        self.assert_report([ROOT + "\\x/y\\z/w.bat - " + infected(0)])

    def test_wildcards_in_names(self):
        sample = fixtures.sample(ROWS[1][1])
        lay(self.root, {
            "*": sample, "?.vbs": sample, "*.*": b"x",
            "dir*": {"inner.vbs": sample},
            "*d": {"*": {"deep?": sample}},
            "q?": {"a": b"x"},
            "dir": {"decoy.vbs": fixtures.clean(150)},
        })
        self.assert_tree_report({
            "*": infected(1), "?.vbs": infected(1), "*.*": OK,
            "dir*/inner.vbs": infected(1), "*d/*/deep?": infected(1), "q?/a": OK,
            "dir/decoy.vbs": OK,
        })

    def test_control_characters_are_shown_as_question_marks(self):
        names = ["c%c" % code for code in list(range(1, 32)) + [127]]
        tree = {name: b"x" for name in names}
        tree["new\nline.vbs"] = fixtures.sample(ROWS[2][1])
        tree["\x1b[2Jforged - ok\r"] = fixtures.sample(ROWS[0][1])
        tree["tab\tdir\x7f"] = {"\rinner": fixtures.sample(ROWS[1][1])}
        lay(self.root, tree)
        verdicts = {name: OK for name in names}
        verdicts.update({"new\nline.vbs": infected(2), "\x1b[2Jforged - ok\r": infected(0),
                         "tab\tdir\x7f/\rinner": infected(1)})
        lines = expected_report(self.root, verdicts)
        self.assertIn(ROOT + "\\new?line.vbs - " + infected(2), lines)
        self.assertIn(ROOT + "\\tab?dir?\\?inner - " + infected(1), lines)
        self.assert_report(lines)

    def fixture_tree(self):
        """Files on both sides of 150 bytes, large and giant ones, and folders."""
        sample = fixtures.sample(ROWS[2][1])
        lay(self.root, {
            "short.vbs": sample[:149], "tiny": b"x", "empty": b"",
            "love.vbs": sample, "long.vbs": fixtures.sample(ROWS[1][1], size=1 << 20),
            "sub": {"bat.bat": fixtures.sample(ROWS[0][1]), "clean.txt": fixtures.clean(4096),
                    "short.txt": fixtures.clean(100)},
        })
        fixtures.write_sparse(os.path.join(self.root, "sub", "giant.vbs"), 2**32 + 5,
                              fixtures.window(ROWS[2][1]))
        return {"short.vbs": OK, "tiny": OK, "empty": OK, "love.vbs": infected(2),
                "long.vbs": infected(1), "sub/bat.bat": infected(0), "sub/clean.txt": OK,
                "sub/short.txt": OK, "sub/giant.vbs": infected(2)}

    @harness.needs_tool("valgrind")
    def test_no_heap(self):
        if harness.SANITIZED:
            self.skipTest("the sanitizers allocate for themselves")
        lines = expected_report(self.root, self.fixture_tree())
        output, summary = harness.heap_usage(SCANNER)
        expected = "".join(text + "\r\n" for text in lines)
        self.assertEqual(output, (os.fsencode(expected), 0))
        self.assertIn("total heap usage: 0 allocs", summary)

    def traced_run(self, verdicts, descriptor_limit):
        """Asserts the report of a run under strace -f with the given limit on
        descriptors; returns the calls that tell how it read its files, and
        its main thread's id."""
        limited = ("sh", "-c", 'ulimit -n %d && exec "$@"' % descriptor_limit, "sh")
        with tempfile.TemporaryDirectory(prefix="sigscan-strace-") as logs:
            log = os.path.join(logs, "log")
            if harness.EMULATOR:
                # The emulator's log names no thread: every call is the main
                # thread's here.
                self.assert_tree_report(verdicts, prefix=limited, emulator_log=log)
                calls = harness.emulated_calls(log)
                return calls, calls[0][0]
            self.assert_tree_report(verdicts, prefix=(
                *limited, "strace", "-f", "-qq", "-o", log,
                "-e", "trace=execve,io_uring_setup,clone,clone3,openat"))
            calls = harness.traced_calls(log)
        return calls, next(tid for tid, name, _, _ in calls if name == "execve")

    @harness.needs_tool("strace")
    def test_each_file_is_read_the_one_way_the_platform_and_descriptors_allow(self):
        # More files than the read-ahead has jobs, on both sides of a whole
        # window: every job must be retired for the next to start.
        many = {"f%04d" % n: fixtures.clean(n % 300) for n in range(700)}
        lay(self.root, {"love.vbs": fixtures.sample(ROWS[2][1]), "short": b"x",
                        "link.vbs": link("love.vbs"), "many": many})
        verdicts = {"love.vbs": infected(2), "short": OK, "link.vbs": infected(2),
                    **{"many/" + name: OK for name in many}}
        regular = ["love.vbs", "short", *many]
        # Under 96 descriptors free neither read-ahead starts, whatever the
        # platform allows, and every file is opened as the walk comes to it.
        for limit, way in ((1024, harness.READ_AHEAD), (90, "plain")):
            with self.subTest(descriptor_limit=limit, way=way):
                calls, main = self.traced_run(verdicts, limit)
                # An emulator's log may put a result away from its call;
                # a thread start whose result is not seen counts.
                rings = [result for _, name, _, result in calls
                         if name == "io_uring_setup" and result is not None]
                threads = [result for _, name, arguments, result in calls
                           if name in ("clone", "clone3") and "CLONE_THREAD" in arguments
                           and (result is None or result > 0)]
                # The folders are opened from the scanned folder's
                # descriptor: by openat2, or name by name with openat where
                # the kernel, or an emulator, has no openat2.
                opens = []
                for tid, name, arguments, _ in calls:
                    if name == "openat" and not arguments.startswith("AT_FDCWD"):
                        file, flags = re.match(r'\d+, ?"([^"]*)", ?([\w|]+)', arguments).groups()
                        if file not in (".", "many"):
                            opens.append((tid, file, frozenset(flags.split("|"))))
                opened = [name for _, name, _ in opens]
                if way == "ring":
                    self.assertTrue(any(result >= 0 for result in rings), "no ring was set up")
                    # A link is no regular file in the listing, so it takes
                    # the plain path.
                    self.assertEqual(opened, ["link.vbs"])
                else:
                    self.assertEqual([result for result in rings if result >= 0], [],
                                     "a ring was set up")
                    self.assertCountEqual(opened, [*regular, "link.vbs"])
                    # qemu-user logs arm64's O_NOFOLLOW as O_LARGEFILE, though
                    # it passes it on as it should.
                    if not harness.EMULATOR:
                        self.assertEqual(
                            {flags for _, name, flags in opens if name != "link.vbs"},
                            {WINDOW_OPEN_FLAGS})
                by_workers = [name for tid, name, _ in opens if tid != main]
                # The main thread may open a file whose job no worker has
                # taken yet, but workers that never take one are no pool.
                if way == "threads":
                    # ThreadSanitizer starts a thread of its own.
                    most = 33 if harness.THREAD_SANITIZED else 32
                    self.assertTrue(0 < len(threads) <= most, "%d threads started" % len(threads))
                    if not harness.EMULATOR:
                        self.assertTrue(by_workers, "every file was opened by the main thread")
                else:
                    self.assertEqual(threads, [], "threads were started")
                    self.assertEqual(by_workers, [])

    def test_no_file_fails_for_descriptors_of_the_scanner_s_own_making(self):
        # Each case leaves the plain path room, but fewer descriptors than
        # the read-ahead would take if it counted only the limit, or let one
        # job leak; small files take a path of their own, and the folders'
        # opens need descriptors too.
        tree = {"small": {"s%04d" % n: fixtures.clean(n % 150) for n in range(3000)},
                "windows": {"w%04d" % n: fixtures.clean(200) for n in range(1000)}}
        for folder in range(10):
            tree["d%d" % folder] = {
                **{"love%02d.vbs" % n: fixtures.sample(ROWS[2][1]) for n in range(25)},
                **{"clean%02d" % n: fixtures.clean(160) for n in range(25)}}
        lay(self.root, tree)
        lines = expected_report(self.root, {
            path: infected(2) if "love" in path else OK
            for path in ("%s/%s" % (folder, name) for folder in tree for name in tree[folder])})
        expected = os.fsencode("".join(text + "\r\n" for text in lines))
        for limit, held in ((1024, 0), (100, 70), (20, 0), (420, 300), (160, 0)):
            with self.subTest(limit=limit, inherited=held):
                output, code = run(SCANNER, prefix=(
                    sys.executable, "-c", HOLDING_DESCRIPTORS, str(limit), str(held)))
                self.assertEqual(code, 0)
                # A diff of thousands of lines would take minutes: the lines
                # that differ, in short.
                got = output.splitlines(keepends=True)
                wrong = sorted(set(got) - set(expected.splitlines(keepends=True)))
                self.assertTrue(output == expected, "%d lines of %d expected, %d wrong: %r" % (
                    len(got), len(lines), len(wrong), wrong[:3]))

    @harness.needs_tool("strace")
    def test_reads_only_files_of_a_whole_window(self):
        # What strace cannot see of reads through io_uring, inotify can: which
        # files were read, though not how much of them.
        verdicts = self.fixture_tree()
        folders = [self.root, os.path.join(self.root, "sub")]
        with FileEvents(folders, FileEvents.IN_ACCESS) as accesses:
            self.assert_tree_report(verdicts)
            read = accesses.files()
        self.assertEqual(read, {
            path for path in verdicts if os.path.getsize(os.path.join(self.root, path)) >= 150})

    def test_each_file_examined_is_opened_once_and_none_passed_over(self):
        # Opens, not reads, since a file opened for nothing leaves the report
        # as it is: a dot-named file read ahead, or a file read ahead again by
        # the second search of its folder. big's listing takes several
        # batches of a search's 32 KiB, so that search reads it anew, and its
        # dot-named entries fall in more than one batch.
        sample = fixtures.sample(ROWS[2][1])
        big = {"file-%04d-with-a-name-that-fills-the-listing-sooner" % n:
               sample if n % 100 == 0 else b"" for n in range(2000)}
        big.update({".dot-%02d" % n: sample for n in range(20)})
        big.update({"sub": {"g.vbs": sample}, ".hid": {"h.vbs": sample}})
        lay(self.root, {
            "love.vbs": sample, "clean.txt": fixtures.clean(150), "short": b"x", "empty": b"",
            ".hidden": sample, "..x": sample,
            ".git": {"e.vbs": sample, "more": {"f.vbs": sample}},
            "big": big,
        })
        verdicts = {"love.vbs": infected(2), "clean.txt": OK, "short": OK, "empty": OK,
                    "big/sub/g.vbs": infected(2)}
        verdicts.update({"big/" + name: infected(2) if data else OK
                         for name, data in big.items() if name.startswith("file-")})
        folders = [folder for folder, _, _ in os.walk(self.root)]
        # inotify merges an event into the one before it when they are the
        # same and unread: an open closed before the next open of the file
        # is an event of its own, and a descriptor left open while its file
        # is opened again shows in the closes, since they come apart then.
        with FileEvents(folders, FileEvents.IN_OPEN | FileEvents.IN_CLOSE_NOWRITE) as events:
            self.assert_tree_report(verdicts)
            seen = events.events()
        opens = collections.Counter(path for path, mask in seen if mask & FileEvents.IN_OPEN)
        closes = collections.Counter(
            path for path, mask in seen if mask & FileEvents.IN_CLOSE_NOWRITE)
        wrong = sorted((path, opens[path], closes[path]) for path in {*opens, *closes, *verdicts}
                       if (opens[path], closes[path]) != ((1, 1) if path in verdicts else (0, 0)))
        self.assertTrue(not wrong, "%d files opened or closed a wrong number of times, such as "
                        "%r (path, opens, closes)" % (len(wrong), wrong[:5]))

    @harness.needs_tool("strace")
    def test_names_a_plain_path_rewrites_are_opened_once(self):
        # Their paths are given in literal form, their folders' patterns not;
        # they are still the entries just listed, opened once, relative to
        # their folder, as every file is. In a folder that needs the literal
        # form itself, the pattern has it too.
        sample = fixtures.sample(ROWS[2][1])
        names = ["nul.vbs", "aux.txt", "com1.txt", "CON", "twin.vbs.", "space.vbs ", "plain.vbs"]
        lay(self.root, {**{name: sample for name in names},
                        "sub.": {name: sample for name in names}})
        verdicts = {path: infected(2) for name in names for path in (name, "sub./" + name)}
        folders = [self.root, os.path.join(self.root, "sub.")]
        # An open and its close, so that inotify merges no two opens.
        with FileEvents(folders, FileEvents.IN_OPEN | FileEvents.IN_CLOSE_NOWRITE) as events:
            self.assert_tree_report(verdicts)
            opens = collections.Counter(
                path for path, mask in events.events() if mask & FileEvents.IN_OPEN)
        self.assertEqual(dict(opens), dict.fromkeys(verdicts, 1))
        # Where only the walk opens files, an open by the whole path, which
        # follows a link, is the only open: no file's open may name the tree,
        # as only its folders' do.
        calls, _ = self.traced_run(verdicts, 1024)
        paths = [re.search(r'"([^"]*)"', arguments) for _, name, arguments, _ in calls
                 if name == "openat"]
        by_path = [path[1] for path in paths if path and path[1].startswith(self.root + "/")
                   and os.path.relpath(path[1], self.root) in verdicts]
        self.assertEqual(by_path, [])

    def test_reads_at_most_the_window(self):
        if harness.READ_AHEAD == "ring":
            self.skipTest("reads through io_uring are not system calls strace sees")
        verdicts = self.fixture_tree()
        lines = expected_report(self.root, verdicts)
        output, reads = harness.bytes_read(SCANNER)
        expected = "".join(text + "\r\n" for text in lines)
        self.assertEqual(output, (os.fsencode(expected), 0))
        real_root = os.path.realpath(self.root)
        read_below_root = {os.path.relpath(path, real_root): count for path, count in
                           reads.items() if path.startswith(real_root + os.sep)}
        # Every file of 150 bytes or more is read, 75 bytes, and no other.
        self.assertEqual(read_below_root, {
            path: 75 for path in verdicts
            if os.path.getsize(os.path.join(self.root, path)) >= 150})
