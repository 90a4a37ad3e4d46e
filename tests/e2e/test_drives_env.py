"""The drives folder given at run time by SIGSCAN_DRIVES_DIR, on POSIX."""

import os
import shutil
import subprocess
import tempfile
import unittest

SIGTOOL = os.environ["SIGTOOL"]
SCANNER = os.environ["SCANNER"]
BUILT_IN = os.environ["SIGSCAN_DRIVES_DIR"]
ROOT = os.path.join("d", "Tolvaris", "_dev", "av")
REPORT = b"d:\\Tolvaris\\_dev\\av\\note.txt - ok\r\n"


def run(program, drives_dir):
    """Runs program with the variable set to drives_dir, or unset for None."""
    env = {k: v for k, v in os.environ.items() if k != "SIGSCAN_DRIVES_DIR"}
    if drives_dir is not None:
        env["SIGSCAN_DRIVES_DIR"] = drives_dir
    return subprocess.run([program], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=20)


def lay_tree(drives_dir):
    """A root holding one short file, reported as REPORT."""
    shutil.rmtree(os.path.join(drives_dir, "d"), ignore_errors=True)
    os.makedirs(os.path.join(drives_dir, ROOT))
    with open(os.path.join(drives_dir, ROOT, "note.txt"), "wb") as note:
        note.write(b"mine")


@unittest.skipIf(os.environ.get("SIGSCAN_WINE"), "Windows programs read no variable")
class DrivesFromEnvironment(unittest.TestCase):
    def test_variable_overrides_built_in_folder(self):
        with tempfile.TemporaryDirectory() as mine:
            lay_tree(mine)
            # The built-in folder holds no tree, so a report proves the override.
            shutil.rmtree(os.path.join(BUILT_IN, "d"), ignore_errors=True)
            done = run(SCANNER, mine)
            self.assertEqual((done.stdout, done.stderr, done.returncode), (REPORT, b"", 0))

    def test_built_in_folder_without_variable(self):
        lay_tree(BUILT_IN)
        done = run(SCANNER, None)
        self.assertEqual((done.stdout, done.returncode), (REPORT, 0))

    def test_longest_value_runs(self):
        # 4095 bytes, the most the variable may hold: no tree there, so no
        # report, but mapping the root below it must stay within the path room.
        done = run(SCANNER, "/" + "a" * 4094)
        self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", b"", 0))

    def test_bad_values_are_refused_before_the_program_runs(self):
        refusal = b"SIGSCAN_DRIVES_DIR must be an absolute path of fewer than 4096 bytes\n"
        for value in ["", "drives", "./drives", "~/drives", "/" + "a" * 4095]:
            for program in (SIGTOOL, SCANNER):
                with self.subTest(value=value[:20], length=len(value), program=program):
                    done = run(program, value)
                    self.assertEqual((done.stdout, done.stderr, done.returncode),
                                     (b"", refusal, 2))


if __name__ == "__main__":
    unittest.main()
