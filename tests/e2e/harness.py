"""Runs the built programs the way a user would, with a standard input."""

import os
import shutil
import subprocess
import tempfile
import unittest

SIGTOOL = os.environ["SIGTOOL"]
SCANNER = os.environ["SCANNER"]
DRIVES_DIR = os.environ.get("SIGSCAN_DRIVES_DIR", "")
SANITIZED = os.environ.get("SIGSCAN_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE")

# Set when the programs under test are Windows builds run under Wine; the
# Windows side of run() and scanner_root() lives here too.
WINE = os.environ.get("SIGSCAN_WINE", "") != ""

# For cases Windows cannot express: FIFOs, sockets, names holding '\' or
# control characters, and the like.
posix_only = unittest.skipIf(WINE, "POSIX only")

# Every program run gets a time limit: a hang is a failure, not a stall.
TIMEOUT = 20


def run(program, cwd=None, stdin=subprocess.DEVNULL, timeout=TIMEOUT):
    """Runs program; returns (stdout bytes, exit code)."""
    done = subprocess.run([program], cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return done.stdout, done.returncode


def scanner_root():
    """The scanned root, emptied, as a POSIX path below the drives folder."""
    root = os.path.join(DRIVES_DIR, "d", "Tolvaris", "_dev", "av")
    shutil.rmtree(os.path.join(DRIVES_DIR, "d"), ignore_errors=True)
    os.makedirs(root)
    return root


class TempDirTest(unittest.TestCase):
    """A test with a fresh temporary folder in self.dir."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sigscan-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
