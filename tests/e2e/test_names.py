"""scanner over names that a plain Windows path rewrites or cannot spell.

Windows cuts trailing dots and spaces off the names in a plain path, sends a
reserved device name to its device, and, in a legacy code page, turns the
characters it lacks into '?'. Each hostile file here is infected, and where a
rewritten path would land on something else, that something is clean: a
scanner that opens the wrong entry reports "ok" or "error opening" where an
infection should be. Every name must also be printed as it is on disk, byte
for byte. Linux holds all of these names and its report is the same.
"""

import os
import pty
import select
import signal
import time
import unittest

import fixtures
import harness
from fixtures import ROWS
from test_scanner import ERROR, OK, ROOT, ScannerCase, infected, lay

# The hostile files, each with the row its sample matches.
TRAILING = {"twin.vbs.": 2, "twin2.vbs ": 1, "lone.vbs.": 0, "lone2.vbs ": 2, "dots..": 1}
DEVICES = {"nul": 0, "NUL.vbs": 1, "aux.txt": 2, "com1.vbs": 0, "con.vbs": 1, "conin$": 2,
           "prn": 0, "lpt1.txt": 1, "Com\u00b9.tar.gz": 2, "conout$.vbs": 0}
UNICODE = {"Привет.vbs": 1, "日本.vbs": 2, "😀.vbs": 0}
# The entries a rewritten name would reach instead.
CLEAN_TWINS = ["twin.vbs", "twin2.vbs"]


def sample(row):
    return fixtures.sample(ROWS[row][1])


def run_on_terminal(program):
    """Runs program on a terminal of its own, as a user at a console would;
    returns all the terminal received. Under Wine that makes a console."""
    command = harness.argv(program)
    try:
        pid, terminal = pty.fork()
    except OSError as error:
        raise unittest.SkipTest("no terminal to run on: %s" % error)
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    received = b""
    deadline = time.monotonic() + harness.TIMEOUT
    try:
        while time.monotonic() < deadline:
            if not select.select([terminal], [], [], 0.5)[0]:
                continue
            try:
                chunk = os.read(terminal, 65536)
            except OSError:  # the terminal is closed when the program ends
                break
            if not chunk:
                break
            received += chunk
    finally:
        os.close(terminal)
        if os.waitpid(pid, os.WNOHANG) == (0, 0):
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    return received


class NamesTest(ScannerCase):
    def test_each_file_is_examined_as_itself(self):
        hostile = {**TRAILING, **DEVICES, **UNICODE}
        tree = {name: sample(row) for name, row in hostile.items()}
        tree.update({name: fixtures.clean(150) for name in CLEAN_TWINS})
        lay(self.root, tree)
        verdicts = {name: infected(row) for name, row in hostile.items()}
        verdicts.update({name: OK for name in CLEAN_TWINS})
        self.assert_tree_report(verdicts)

    def test_each_folder_is_walked_as_itself(self):
        # A folder next to the clean twin that a rewritten path would walk
        # instead, and device and Unicode names as folders, one of them deep.
        folders = ["sub.", "sub2 ", "nul", "AUX.d", "lpt9", "conin$", "Привет", "日本", "😀"]
        tree = {"sub": {"evil.vbs": fixtures.clean(150)},
                "sub2": {"evil.vbs": fixtures.clean(150)}}
        verdicts = {"sub/evil.vbs": OK, "sub2/evil.vbs": OK}
        for n, folder in enumerate(folders):
            tree[folder] = {"evil.vbs": sample(n % len(ROWS))}
            verdicts[folder + "/evil.vbs"] = infected(n % len(ROWS))
        tree["日本"]["con.d."] = {"twin.vbs.": sample(1), "twin.vbs": fixtures.clean(150)}
        verdicts["日本/con.d./twin.vbs."] = infected(1)
        verdicts["日本/con.d./twin.vbs"] = OK
        # A plain path of " ." names the folder it lies in, which the walk is
        # inside: taken for a way back, it would hide its subtree.
        tree["sub"][" ."] = {"hidden.vbs": sample(2)}
        verdicts["sub/ ./hidden.vbs"] = infected(2)
        lay(self.root, tree)
        self.assert_tree_report(verdicts)

    def test_the_literal_prefix_counts_against_max_path(self):
        # As in the scanner's own limits test, the root and a 100-character
        # folder take 121 characters with their separators. A name that needs
        # the four-character prefix gets four characters less: a file path of
        # 255, and a folder whose search pattern has 255.
        folder = "p" * 100
        lay(self.root, {folder: {
            "d" * 133 + ".": sample(0),
            "e" * 134 + ".": sample(0),
            "s" * 129 + ".": {"f": sample(2)},
            "t" * 130 + ".": {"f": sample(2)},
        }})
        inside = folder + "/"
        self.assert_tree_report({
            inside + "d" * 133 + ".": infected(0),
            inside + "e" * 134 + ".": ERROR,
            inside + "s" * 129 + "./f": infected(2),
        }, unentered={inside + "t" * 130 + "."})

    def test_the_console_shows_the_names(self):
        # A console shows bytes in its own output code page, a legacy one
        # unless the scanner asks for the ANSI code page, UTF-8 here: without
        # that the names below come out as other characters. Wine's console
        # cannot show characters beyond 16 bits, so the emoji stays out.
        names = {"Привет.vbs": 1, "日本.vbs": 2, "café.txt": 0}
        lay(self.root, {name: sample(row) for name, row in names.items()})
        shown = run_on_terminal(harness.SCANNER)
        for name in names:
            self.assertIn((ROOT + "\\" + name + " -").encode(), shown)
