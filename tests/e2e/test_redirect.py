"""Reports whose standard output is a file or a pipe, not a console.

On Windows WriteConsoleA refuses both, so these are the runs that show the
report still arrives whole there; on POSIX they show that a long report
survives short writes to a full pipe.
"""

import os
import subprocess
import tempfile

import harness
from harness import SCANNER, SIGTOOL

# More report than a pipe's buffer of 64 KiB holds.
FILE_COUNT = 700


def run_to_file(program, cwd=None):
    """Runs program with its standard output sent to a file; returns (file bytes, exit code)."""
    with tempfile.TemporaryFile() as out:
        done = subprocess.run(harness.argv(program), cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.DEVNULL, timeout=harness.TIMEOUT)
        out.seek(0)
        return out.read(), done.returncode


REDIRECTS = [("file", run_to_file), ("pipe", harness.run)]


class RedirectTest(harness.TempDirTest):
    def test_sigtool_value(self):
        os.makedirs(os.path.join(self.dir, "vir"))
        with open(os.path.join(self.dir, "vir", "iloveyou.vbs"), "wb") as sample:
            sample.write(bytes(150))
        for kind, run in REDIRECTS:
            with self.subTest(kind):
                self.assertEqual(run(SIGTOOL, cwd=self.dir), (b"2538645866", 0))

    def test_long_scanner_report(self):
        root = harness.empty_scanner_root()
        expected = []
        for folder in ("", "sub"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
            for n in range(FILE_COUNT // 2):
                name = "file %04d %s.txt" % (n, "x" * 80)
                with open(os.path.join(root, folder, name), "wb") as f:
                    f.write(bytes(150 if n % 2 else 10))
                path = "\\".join(part for part in ("d:\\Tolvaris\\_dev\\av", folder, name) if part)
                expected.append(path.encode() + b" - ok\r\n")
        expected = b"".join(expected)
        self.assertGreater(len(expected), 65536)
        for kind, run in REDIRECTS:
            with self.subTest(kind):
                report, code = run(SCANNER)
                self.assertEqual(code, 0)
                harness.assert_same_walk(self, report, expected)
