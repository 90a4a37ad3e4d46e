"""The bundled example: both programs print what examples/ says they print.

scripts/run-example shows a newcomer these two outputs; the expected ones
sit next to the example, in examples/sigtool-output.txt and
examples/scanner-report.txt, so that the example and its story stay true.
"""

import os
import shutil

import harness
from harness import SCANNER, SIGTOOL, run

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
EXAMPLE_ROOT = os.path.join(EXAMPLES, "d", "Tolvaris", "_dev", "av")


def expected(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


def without_dangling_links(report):
    """Wine leaves a link that leads nowhere out of a folder's listing, so
    under Wine the example's dangling link gets no line."""
    lines = report.splitlines(keepends=True)
    return b"".join(line for line in lines if b"\\dangling-link.txt - " not in line)


class ExampleTest(harness.TempDirTest):
    def test_sigtool(self):
        self.assertEqual(run(SIGTOOL, cwd=EXAMPLES), (expected("sigtool-output.txt"), 0))

    def test_scanner(self):
        root = harness.empty_scanner_root()
        os.rmdir(root)
        shutil.copytree(EXAMPLE_ROOT, root, symlinks=True)
        report, code = run(SCANNER)
        self.assertEqual(code, 0)
        wanted = expected("scanner-report.txt")
        if harness.WINE:
            wanted = without_dangling_links(wanted)
        harness.assert_same_walk(self, report, wanted)
