"""scanner, run over trees laid below the drives folder."""

import os

import harness
from harness import SCANNER, run


class ScannerTest(harness.TempDirTest):
    def test_empty_root(self):
        harness.scanner_root()
        self.assertEqual(run(SCANNER), (b"", 0))

    def test_short_file(self):
        root = harness.scanner_root()
        with open(os.path.join(root, "short.txt"), "wb") as f:
            f.write(bytes(149))
        self.assertEqual(run(SCANNER), (b"d:\\Tolvaris\\_dev\\av\\short.txt - ok\r\n", 0))
