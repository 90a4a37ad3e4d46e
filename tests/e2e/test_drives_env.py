"""The drives folder given at run time by SIGSCAN_DRIVES_DIR, on POSIX."""

import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

import harness

SIGTOOL = os.environ["SIGTOOL"]
SCANNER = os.environ["SCANNER"]
SCANNER_NAME = os.path.basename(SCANNER)
ROOT = os.path.join("d", "Tolvaris", "_dev", "av")
REPORT = b"d:\\Tolvaris\\_dev\\av\\note.txt - ok\r\n"


def run(program, drives_dir, argv0=None, preexec_fn=None):
    """Runs program with the variable set to drives_dir, or unset for None,
    and started by the name argv0, by default its path."""
    env = {k: v for k, v in os.environ.items() if k != "SIGSCAN_DRIVES_DIR"}
    if drives_dir is not None:
        env["SIGSCAN_DRIVES_DIR"] = drives_dir
    command = [program]
    if harness.EMULATOR:
        # qemu-user's -0 gives the program the name it was started by.
        command = [*harness.EMULATOR, "-0", program if argv0 is None else argv0, program]
    elif argv0 is not None:
        # Python's own starts refuse an empty name (3.13 and later); bash's
        # exec gives the program whatever name it is asked to.
        command = ["bash", "-c", 'exec -a "$0" "$1"', argv0, program]
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=20 * harness.TIME_SCALE,
                          preexec_fn=preexec_fn)


def unprivileged():
    """A preexec_fn that makes a program run as nobody when the tests run as
    root, who may search every folder; None for anyone else."""
    if os.geteuid() != 0:
        return None
    nobody = pwd.getpwnam("nobody")

    def drop():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    return drop


def out_of_reach(drop, path):
    """Why a program at path cannot be started as the user that drop makes a
    process run as, or None when it can: a machine whose / or temporary
    folder only root may search lets that user run nothing there."""
    try:
        probe = subprocess.run(["test", "-x", path], stdin=subprocess.DEVNULL,
                               timeout=20 * harness.TIME_SCALE, preexec_fn=drop)
    except OSError as error:
        return "the user nobody can start no program here: %s" % error
    if probe.returncode != 0:
        return "the user nobody cannot reach %s" % path
    return None


def lay_tree(drives_dir):
    """A root holding one short file, reported as REPORT."""
    shutil.rmtree(os.path.join(drives_dir, "d"), ignore_errors=True)
    os.makedirs(os.path.join(drives_dir, ROOT))
    with open(os.path.join(drives_dir, ROOT, "note.txt"), "wb") as note:
        note.write(b"mine")


@unittest.skipIf(os.environ.get("SIGSCAN_WINE"), "Windows programs read no variable")
class DrivesFromEnvironment(unittest.TestCase):
    def test_variable_overrides_built_in_folder(self):
        with tempfile.TemporaryDirectory() as mine, harness.built_in_drives() as built_in:
            lay_tree(mine)
            # The built-in folder holds no tree, so a report proves the override.
            shutil.rmtree(os.path.join(built_in, "d"), ignore_errors=True)
            done = run(SCANNER, mine)
            self.assertEqual((done.stdout, done.stderr, done.returncode), (REPORT, b"", 0))

    def test_built_in_folder_without_variable(self):
        with harness.built_in_drives() as built_in:
            lay_tree(built_in)
            done = run(SCANNER, None)
        self.assertEqual((done.stdout, done.returncode), (REPORT, 0))

    def test_longest_value_runs_and_a_longer_one_is_refused_for_its_length(self):
        # The root's folder below it must fit a path of PATH_MAX with its
        # NUL: "/d/Tolvaris/_dev/av" leaves the value 4076 bytes. One byte
        # more is refused for its length, not as a folder that holds no root.
        with tempfile.TemporaryDirectory() as mine:
            longest = mine
            while len(longest) < 4076:
                longest = os.path.join(longest, "a" * min(200, 4075 - len(longest)))
            os.makedirs(os.path.join(longest, ROOT))
            done = run(SCANNER, longest)
            self.assertEqual((len(longest), done.stdout, done.stderr, done.returncode),
                             (4076, b"", b"", 0))
            done = run(SCANNER, longest + "a")
            self.assertEqual((done.stdout, done.stderr, done.returncode), (
                b"", ("%s: SIGSCAN_DRIVES_DIR='%s'... is 4077 bytes long; it must be under "
                      "4077 bytes\n" % (SCANNER_NAME, longest[:120])).encode(), 2))

    def test_folder_that_holds_no_root_is_refused(self):
        # Most often the folder to be scanned, named in place of the one
        # that holds it. A root that is a link to a folder is a root.
        with tempfile.TemporaryDirectory() as mine:
            lay_tree(mine)
            root = os.path.join(mine, ROOT)
            scanned = os.path.join(mine, "scanned")
            os.rename(root, scanned)
            for root_is, make, holds in [
                    ("missing", lambda: None, False),
                    ("a file", lambda: open(root, "wb").close(), False),
                    ("a dangling link", lambda: os.symlink("nowhere", root), False),
                    ("a link to a folder", lambda: os.symlink(scanned, root), True)]:
                make()
                for value, held in [(mine, holds), (scanned, False)]:
                    with self.subTest(root_is=root_is, value=value):
                        done = run(SCANNER, value)
                        refusal = "%s: SIGSCAN_DRIVES_DIR='%s' holds no folder %s\n" % (
                            SCANNER_NAME, value, ROOT)
                        self.assertEqual((done.stdout, done.stderr, done.returncode),
                                         (REPORT, b"", 0) if held
                                         else (b"", refusal.encode(), 2))
                if os.path.lexists(root):
                    os.remove(root)

    def test_sigtool_reads_no_drives_folder(self):
        # Its sample's path holds no drive: no value changes what it does.
        with tempfile.TemporaryDirectory() as mine:
            unset = run(SIGTOOL, None)
            self.assertEqual((unset.stderr, unset.returncode), (b"", 0))
            values = [value.replace("{dir}", mine) for value, _ in REFUSALS] + [mine]
            for value in values:
                with self.subTest(value=value[:40], length=len(value)):
                    done = run(SIGTOOL, value)
                    self.assertEqual((done.stdout, done.stderr, done.returncode),
                                     (unset.stdout, b"", 0))


# Refused values of SIGSCAN_DRIVES_DIR, with {dir} for a folder that holds a
# file "file" and a link "loop" to itself, and what each refusal line says
# after the program's name. Each line must show the value so that a mistake
# in it is seen at once, and stay one line whatever the value holds.
REFUSALS = [
    ("", "SIGSCAN_DRIVES_DIR is empty; it must be the absolute path of a folder"),
    ("drives", "SIGSCAN_DRIVES_DIR='drives' is a relative path; it must be absolute"),
    ("./drives", "SIGSCAN_DRIVES_DIR='./drives' is a relative path; it must be absolute"),
    ("~/scan", "SIGSCAN_DRIVES_DIR='~/scan' is a relative path; it must be absolute"
               " (a quoted ~ is not expanded)"),
    ("/" + "a" * 4095, "SIGSCAN_DRIVES_DIR='/" + "a" * 119 + "'... is 4096 bytes long;"
                       " it must be under 4077 bytes"),
    ("{dir}/none", "SIGSCAN_DRIVES_DIR='{dir}/none' does not exist"),
    ("{dir}/file", "SIGSCAN_DRIVES_DIR='{dir}/file' is not a folder"),
    ("{dir}/file/d", "SIGSCAN_DRIVES_DIR='{dir}/file/d' is not a folder"),
    ("{dir}/loop", "SIGSCAN_DRIVES_DIR='{dir}/loop' cannot be looked up"),
    # An editor's line end, and bytes that would start a new line or move a
    # terminal's cursor, are shown escaped, as are the quote and '\\'.
    ("{dir}\r", "SIGSCAN_DRIVES_DIR='{dir}\\r' does not exist"),
    ("{dir}/x\nscanner: forged\t\x1b[2J\x7f",
     "SIGSCAN_DRIVES_DIR='{dir}/x\\nscanner: forged\\t\\x1b[2J\\x7f' does not exist"),
    ("{dir}/it's\\café", "SIGSCAN_DRIVES_DIR='{dir}/it\\'s\\\\caf\\xc3\\xa9' does not exist"),
    # Too long to show whole, though short enough to be looked up: its start
    # is shown, and an escape is not cut in two.
    ("/" + "b" * 118 + "\x01", "SIGSCAN_DRIVES_DIR='/" + "b" * 118 + "'... does not exist"),
]


@unittest.skipIf(os.environ.get("SIGSCAN_WINE"), "Windows programs read no variable")
class RefusedValues(unittest.TestCase):
    def setUp(self):
        # A short folder name, so that the table's values are shown whole.
        self.dir = tempfile.mkdtemp(prefix="sd-", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.dir)
        with open(os.path.join(self.dir, "file"), "wb"):
            pass
        os.symlink("loop", os.path.join(self.dir, "loop"))

    def test_refusals(self):
        for value, says in REFUSALS:
            value = value.replace("{dir}", self.dir)
            line = says.replace("{dir}", self.dir)
            with self.subTest(value=value[:40], length=len(value)):
                done = run(SCANNER, value)
                self.assertEqual((done.stdout, done.stderr, done.returncode),
                                 (b"", ("%s: %s\n" % (SCANNER_NAME, line)).encode("latin-1"), 2))

    def test_folders_out_of_reach(self):
        # A folder that cannot be searched is refused, as is one below it; one
        # that can be searched but not read is scanned, as drive paths are
        # looked up in it and it is never listed.
        try:
            drop = unprivileged()
        except KeyError:
            self.skipTest("no user nobody to run the programs as")
        # The user nobody must be able to read the tree laid below.
        self.addCleanup(os.umask, os.umask(0o022))
        os.chmod(self.dir, 0o711)
        # nobody runs a copy of the scanner kept here, since the build may
        # lie where nobody cannot reach it: a checkout in /root, say.
        scanner = shutil.copy(SCANNER, self.dir)
        os.chmod(scanner, 0o755)
        if drop is not None:
            unreachable = out_of_reach(drop, scanner)
            if unreachable:
                self.skipTest(unreachable)
        user = "as nobody" if drop else "as the user running the tests"
        closed = os.path.join(self.dir, "closed")
        unlisted = os.path.join(self.dir, "unlisted")
        os.mkdir(closed)
        lay_tree(unlisted)
        for folder, mode in [(closed, 0), (unlisted, 0o111)]:
            os.chmod(folder, mode)
            self.addCleanup(os.chmod, folder, 0o700)
        for value, says in [(closed, " cannot be searched: permission denied"),
                            (closed + "/drives", " cannot be reached: permission denied")]:
            with self.subTest(value=value):
                done = run(scanner, value, preexec_fn=drop)
                self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", (
                    "%s: SIGSCAN_DRIVES_DIR='%s'%s\n" % (SCANNER_NAME, value, says)).encode(), 2),
                    "the scanner ran " + user)
        done = run(scanner, unlisted, preexec_fn=drop)
        self.assertEqual((done.stdout, done.stderr, done.returncode), (REPORT, b"", 0),
                         "the scanner ran " + user)

    def test_refusal_names_the_program_as_started(self):
        # The installed programs are started as sigscan-*, the built ones by
        # their build names; a program started by no name at all names itself.
        for argv0, name in [("/usr/bin/sigscan-scanner", b"sigscan-scanner"),
                            ("sigscan-scanner", b"sigscan-scanner"),
                            ("", b"scanner"),
                            ("/usr/bin/", b"scanner"),
                            ("odd\nname", b"odd\\nname"),
                            ("n" * 41, b"n" * 40 + b"...")]:
            with self.subTest(argv0=argv0):
                done = run(SCANNER, "drives", argv0=argv0)
                self.assertEqual(done.stderr, name + b": SIGSCAN_DRIVES_DIR='drives' is a "
                                 b"relative path; it must be absolute\n")


if __name__ == "__main__":
    unittest.main()
