"""sigtool, run in a temporary folder holding vir/iloveyou.vbs."""

import os
import shutil
import subprocess
import tempfile

import fixtures
import harness
from fixtures import ROWS, ZERO_WINDOW_VALUE
from harness import SIGTOOL, run

OPEN_ERROR = b"error opening vir\\iloveyou.vbs"


class SigtoolCase(harness.TempDirTest):
    """A temporary folder with an empty "vir" folder, where sigtool runs."""

    def setUp(self):
        super().setUp()
        self.sample_path = os.path.join(self.dir, "vir", "iloveyou.vbs")
        os.makedirs(os.path.dirname(self.sample_path))

    def write_sample(self, data):
        fixtures.write(self.sample_path, data)

    def assert_prints(self, expected, **kwargs):
        self.assertEqual(run(SIGTOOL, cwd=self.dir, **kwargs), (expected, 0))


def nothing(path):
    pass


def no_sample_folder(path):
    os.rmdir(os.path.dirname(path))


# What may stand at the sample's path instead of a sample; each is an open
# error, and none may block or be read. The second field says whether Windows
# can hold it.
NOT_SAMPLES = [
    (nothing, True),
    (no_sample_folder, True),
    (os.mkdir, True),
    (fixtures.fifo, False),
    (fixtures.unix_socket, False),
    (fixtures.dangling_link, False),
    (fixtures.link_loop, False),
    (fixtures.short_reading_link, False),
]


class SigtoolTest(SigtoolCase):
    def test_open_errors(self):
        for make, on_windows in NOT_SAMPLES:
            with self.subTest(make.__name__):
                if harness.WINE and not on_windows:
                    continue
                fresh = os.path.join(self.dir, "fresh")
                os.makedirs(os.path.join(fresh, "vir"))
                make(os.path.join(fresh, "vir", "iloveyou.vbs"))
                self.assertEqual(run(SIGTOOL, cwd=fresh), (OPEN_ERROR, 0))
                shutil.rmtree(fresh)

    def test_sizes_around_the_window(self):
        infected = fixtures.sample(ROWS[2][1])
        for data, expected in [
            (b"", b""),
            (infected[:149], b""),
            (bytes(149), b""),
            (bytes(150), b"%d" % ZERO_WINDOW_VALUE),
            (infected, b"%d" % ROWS[2][1]),
            (infected + bytes(10000), b"%d" % ROWS[2][1]),
        ]:
            with self.subTest(size=len(data)):
                self.write_sample(data)
                self.assert_prints(expected)

    def test_window_of_each_table_value(self):
        for name, value in ROWS:
            with self.subTest(name):
                self.write_sample(fixtures.sample(value))
                self.assert_prints(b"%d" % value)

    def test_bytes_outside_the_window_do_not_count(self):
        window = fixtures.window(ROWS[0][1])
        self.write_sample(os.urandom(75) + window + os.urandom(300))
        self.assert_prints(b"%d" % ROWS[0][1])

    def test_giant_sparse_sample_is_judged_by_its_whole_size(self):
        window = fixtures.window(ROWS[1][1])
        for size in fixtures.GIANT_SIZES:
            with self.subTest(size=size):
                fixtures.write_sparse(self.sample_path, size, window)
                self.assert_prints(b"%d" % ROWS[1][1])

    def test_no_standard_input(self):
        self.write_sample(fixtures.sample(ROWS[2][1]))
        self.assert_prints(b"%d" % ROWS[2][1], stdin=harness.NO_STDIN)

    def test_standard_output_to_a_file_or_pipe(self):
        self.write_sample(bytes(150))
        for output in ("file", "pipe"):
            with self.subTest(output):
                self.assert_prints(b"%d" % ZERO_WINDOW_VALUE, output=output)

    def test_an_output_that_refuses_the_value(self):
        # As the scanner's report: a reader gone is no failure, a full
        # device is, on both platforms.
        self.write_sample(fixtures.sample(ROWS[2][1]))
        name = os.path.basename(SIGTOOL)
        reader, writer = os.pipe()
        os.close(reader)
        with open("/dev/full", "wb") as full:
            for output, outcome in [
                    (writer, (0, "")),
                    (full, (1, name + ": the output was cut short after 0 bytes: "
                               "no space left on the device\n"))]:
                with self.subTest(outcome=outcome):
                    done = subprocess.run(harness.argv(SIGTOOL), cwd=self.dir,
                                          stdin=subprocess.DEVNULL, stdout=output,
                                          stderr=subprocess.PIPE, timeout=harness.TIMEOUT)
                    self.assertEqual((done.returncode, done.stderr.decode()), outcome)
        os.close(writer)

    def test_standard_input_from_a_file_or_pipe(self):
        self.write_sample(fixtures.sample(ROWS[2][1]))
        with open(self.sample_path, "rb") as stdin:
            self.assert_prints(b"%d" % ROWS[2][1], stdin=stdin)
        self.assert_prints(b"%d" % ROWS[2][1], stdin=subprocess.PIPE)


@harness.posix_only
class SigtoolPosixTest(SigtoolCase):
    def run_with_errors(self, stdout, file_limit=None):
        """(exit code, standard error) of a run whose value goes to stdout."""
        preexec = harness._limit_file_size(file_limit) if file_limit is not None else None
        done = subprocess.run(harness.argv(SIGTOOL), cwd=self.dir, stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=harness.TIMEOUT,
                              preexec_fn=preexec)
        return done.returncode, done.stderr.decode(errors="replace")

    @harness.own_writes_only
    def test_a_value_cut_short_by_its_output_fails_with_one_line(self):
        # A script that runs "sigtool > value && use value" must be able to
        # tell a value cut by a size limit or a full disk from a whole one.
        self.write_sample(fixtures.sample(ROWS[2][1]))
        value = b"%d" % ROWS[2][1]
        cut = "sigtool: the output was cut short after %d bytes: %s\n"
        for limit in (0, 4):
            with self.subTest(limit=limit), tempfile.TemporaryFile() as out:
                self.assertEqual(self.run_with_errors(out, file_limit=limit),
                                 (1, cut % (limit, "the file reached its size limit")))
                out.seek(0)
                self.assertEqual(out.read(), value[:limit])
        with self.subTest("/dev/full"), open("/dev/full", "wb") as full:
            self.assertEqual(self.run_with_errors(full),
                             (1, cut % (0, "no space left on the device")))

    def test_link_to_a_sample_is_followed(self):
        target = os.path.join(self.dir, "elsewhere.vbs")
        fixtures.write(target, fixtures.sample(ROWS[0][1]))
        os.symlink(target, self.sample_path)
        self.assert_prints(b"%d" % ROWS[0][1])

    def test_backslash_in_the_sample_path_is_a_separator(self):
        # A POSIX file literally named "vir\iloveyou.vbs" is not the sample.
        fixtures.write(os.path.join(self.dir, "vir\\iloveyou.vbs"), fixtures.sample(ROWS[0][1]))
        self.assert_prints(OPEN_ERROR)

    @harness.needs_tool("valgrind")
    def test_no_heap(self):
        if harness.SANITIZED:
            self.skipTest("the sanitizers allocate for themselves")
        self.write_sample(fixtures.sample(ROWS[2][1]))
        output, summary = harness.heap_usage(SIGTOOL, cwd=self.dir)
        self.assertEqual(output, (b"%d" % ROWS[2][1], 0))
        self.assertIn("total heap usage: 0 allocs", summary)
