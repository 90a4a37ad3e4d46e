"""sigtool, run in a temporary folder holding vir/iloveyou.vbs."""

import os

import harness
from harness import SIGTOOL, run


class SigtoolTest(harness.TempDirTest):
    def write_sample(self, data):
        os.makedirs(os.path.join(self.dir, "vir"), exist_ok=True)
        with open(os.path.join(self.dir, "vir", "iloveyou.vbs"), "wb") as sample:
            sample.write(data)

    def test_missing_sample(self):
        self.assertEqual(run(SIGTOOL, cwd=self.dir), (b"error opening vir\\iloveyou.vbs", 0))

    def test_zero_window(self):
        self.write_sample(bytes(150))
        self.assertEqual(run(SIGTOOL, cwd=self.dir), (b"2538645866", 0))
