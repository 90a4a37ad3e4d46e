"""tests/tally.py, which gives scripts/test the counts of its closing line,
by which CI judges a run."""

import os
import tempfile
import unittest

import tally


def summary(text):
    """A unittest run's end, as it prints it."""
    return "----------------------------------------------------------------------\n" + text


# Logs, and the (passed, failed, skipped) counted in them.
LOGS = [
    ("no tests here\n", (0, 0, 0)),
    (summary("Ran 12 tests in 3.708s\n\nOK\n"), (12, 0, 0)),
    (summary("Ran 1 test in 0.001s\n\nOK (skipped=1)\n"), (0, 0, 1)),
    (summary("Ran 31 tests in 4.893s\n\nOK (skipped=22)\n"), (9, 0, 22)),
    (summary("Ran 9 tests in 1s\n\nFAILED (failures=1, errors=2, skipped=3)\n"), (3, 3, 3)),
    (summary("Ran 4 tests in 1s\n\nOK (skipped=1, expected failures=1)\n"), (3, 0, 1)),
    (summary("Ran 4 tests in 1s\n\nFAILED (unexpected successes=1)\n"), (3, 1, 0)),
    (summary("Ran 0 tests in 0.000s\n\nNO TESTS RAN\n"), (0, 0, 0)),
    # The guest's console ends lines with "\r\n", and says more between runs.
    ("Ran 5 tests in 2s\r\n\r\nOK (skipped=2)\r\nguest: took 1 -> 9 s\r\n"
     "Ran 2 tests in 1s\r\n\r\nFAILED (errors=1)\r\n", (4, 1, 2)),
    # A test's own output that only mentions a summary is not one.
    ("print('Ran 3 tests in 1s')\n\nOK (skipped=3) is what it said\n", (0, 0, 0)),
]

# ctest's JUnit report: gtest cases count by their status, an end-to-end
# module by its summary, and a module that ctest failed fails at least once.
JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="8" failures="2" disabled="0" skipped="3">
<testcase name="A.Passes" classname="A.Passes" status="run">
<system-out>[  PASSED  ] 1 test.</system-out></testcase>
<testcase name="A.Fails" classname="A.Fails" status="fail">
<failure message="Failed"/><system-out>[  FAILED  ] 1 test</system-out></testcase>
<testcase name="A.NotRun" classname="A.NotRun" status="notrun">
<skipped message="Not Run"/><system-out/></testcase>
<testcase name="A.Skips" classname="A.Skips" status="notrun">
<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>[ RUN      ] A.Skips
a_test.cpp:9: Skipped
no io_uring here: ENOSYS
[  SKIPPED ] A.Skips (0 ms)</system-out></testcase>
<testcase name="A.SaysNothing" classname="A.SaysNothing" status="notrun">
<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/><system-out>[ RUN      ] A.SaysNothing
a_test.cpp:12: Skipped

[  SKIPPED ] A.SaysNothing (0 ms)</system-out></testcase>
<testcase name="test_scanner" classname="test_scanner" status="run">
<system-out>test_fifo (test_scanner.T.test_fifo) ... skipped 'POSIX only'
Ran 31 tests in 9s

OK (skipped=1)
</system-out></testcase>
<testcase name="test_names" classname="test_names" status="fail">
<failure message="Failed"/><system-out>Ran 6 tests in 1s

OK
==1==ERROR: LeakSanitizer: detected memory leaks
</system-out></testcase>
<testcase name="test_sigtool" classname="test_sigtool" status="fail">
<failure message="Timeout"/><system-out>test_empty ... ok
</system-out></testcase>
</testsuite>
"""


def verbose(*lines):
    """A verbose unittest run: its case lines, then its summary."""
    skipped = sum(line.count("skipped ") for line in lines)
    return "\n".join(lines) + "\n" + summary("Ran %d tests in 1s\n\nOK (skipped=%d)\n" % (
        len(lines), skipped))


# Logs, and the skips' reasons counted in them as the step's line shows them.
SKIPS = [
    (summary("Ran 12 tests in 3.708s\n\nOK\n"), ""),
    # The most common first, then by the reason's text.
    (verbose("test_a (m.C.test_a) ... skipped 'Wine gives every process a standard input'",
             "test_b (m.C.test_b) ... ok",
             "test_c (m.C.test_c) ... skipped 'POSIX only'",
             "test_d (m.C.test_d) ... skipped 'the most common'",
             "test_e (m.C.test_e) ... skipped 'the most common'"),
     "2 the most common; 1 POSIX only; 1 Wine gives every process a standard input"),
    # A docstring's line before the dots, a reason in double quotes, the
    # test's own output before the word and on a line of its own, a class
    # skipped whole and a skipped subtest.
    (verbose("test_a (m.C.test_a)\nIts docstring. ... skipped \"it's\"",
             "test_b (m.C.test_b) ... noiseskipped 'POSIX only'",
             "test_c (m.C.test_c) ... a line of its own\nskipped 'POSIX only'",
             "setUpClass (m.D) ... skipped 'POSIX only'",
             "  test_d (m.C.test_d) (i=0) ... skipped 'POSIX only'"),
     "4 POSIX only; 1 it's"),
    # An error's text after the colon would split the group; a long reason is
    # cut at a word.
    (verbose("test_a (m.C.test_a) ... skipped 'no terminal: [Errno 6] No such device'",
             "test_b (m.C.test_b) ... skipped 'no terminal: [Errno 2] No such file'",
             "test_c (m.C.test_c) ... skipped '%s'" % ("word " * 20)),
     "2 no terminal; 1 " + "word " * 10 + "word..."),
    # The guest's console ends lines with "\r\n".
    ("test_a (m.C.test_a) ... skipped 'POSIX only'\r\n" + summary(
        "Ran 2 tests in 2s\r\n\r\nOK (skipped=1)\r\n"), "1 POSIX only"),
    # Skips that the summary counts but no line tells; a line that the
    # summary does not count.
    (summary("Ran 3 tests in 1s\n\nOK (skipped=2)\n"), "2 no reason given"),
    ("test_a (m.C.test_a) ... skipped 'POSIX only'\n", ""),
]


# Logs, and the first failure's cause found in each.
CAUSES = [
    # A GoogleTest case: its name, its message and trace, not its end.
    ("[ RUN      ] A.Passes\n[       OK ] A.Passes (0 ms)\n[ RUN      ] A.Fails\n"
     "a_test.cpp:603: Failure\nExpected equality of these values:\n  others\n"
     "    Which is: { true, false }\nGoogle Test trace:\na_test.cpp:591: none starts\n"
     "[  FAILED  ] A.Fails (2 ms)\n[ RUN      ] A.Later\nb_test.cpp:9: Failure\n",
     ["A.Fails", "a_test.cpp:603: Failure", "Expected equality of these values:", "  others",
      "    Which is: { true, false }", "Google Test trace:", "a_test.cpp:591: none starts"]),
    # A unittest case: the innermost frame outside unittest, and the whole
    # exception; the first of two, as Python 3.11 and 3.9 name them.
    ("test_a (m.C.test_a) ... ERROR\n\n" + "=" * 70 + "\nERROR: test_a (m.C.test_a)\n"
     + "-" * 70 + "\nTraceback (most recent call last):\n"
     '  File "/s/tests/e2e/m.py", line 640, in test_a\n    lay(tree)\n'
     '  File "/s/tests/e2e/m.py", line 77, in lay\n    os.rename(a, b)\n    ^^^^^^^^^\n'
     "OSError: [Errno 18] Invalid cross-device link\n\n" + "=" * 70
     + "\nFAIL: test_b (m.C)\n" + "-" * 70 + "\nTraceback (most recent call last):\n",
     ["ERROR: m.C.test_a", 'File "/s/tests/e2e/m.py", line 77, in lay',
      "OSError: [Errno 18] Invalid cross-device link"]),
    ("=" * 70 + "\nFAIL: test_b (m.C) (value='x')\n" + "-" * 70
     + "\nTraceback (most recent call last):\n"
     '  File "/s/m.py", line 9, in test_b\n    self.assertEqual(a, b)\n'
     '  File "/usr/lib/python3.11/unittest/case.py", line 873, in assertEqual\n'
     "    assertion_func(first, second, msg=msg)\n"
     "AssertionError: b'a' != b'b'\n- a\n+ b\n\n" + "-" * 70 + "\nRan 2 tests in 1s\n",
     ["FAIL: m.C.test_b (value='x')", 'File "/s/m.py", line 9, in test_b',
      "AssertionError: b'a' != b'b'", "- a", "+ b"]),
    # A sanitizer's report, which may end a case that later says it failed.
    ("[ RUN      ] A.Fetches\n==12==ERROR: AddressSanitizer: stack-use-after-return on address"
     " 0x7f\n    #0 0x55 in fetch t.cpp:147\n\nSUMMARY: AddressSanitizer: "
     "stack-use-after-return t.cpp:147 in fetch\n==12==ABORTING\na_test.cpp:1: Failure\n",
     ["==12==ERROR: AddressSanitizer: stack-use-after-return on address 0x7f",
      "SUMMARY: AddressSanitizer: stack-use-after-return t.cpp:147 in fetch"]),
    ("WARNING: ThreadSanitizer: data race (pid=5)\n  Write of size 4\n", [
        "WARNING: ThreadSanitizer: data race (pid=5)"]),
    # A compiler's error with its code and mark; clang-format's; CMake's.
    ("[ 50%] Building CXX object core.o\n/s/core/console.cpp:20:5: error: 'x' was not "
     "declared\n   20 |     x = 1;\n      |     ^\nmake[2]: *** [core.o] Error 1\n",
     ["/s/core/console.cpp:20:5: error: 'x' was not declared", "   20 |     x = 1;",
      "      |     ^"]),
    ("core/kernel32.h:46:34: error: code should be clang-formatted [-Wclang-format-violations]"
     "\n#define STD_INPUT_HANDLE ((DWORD)-10)\n                                 ^\n"
     "core/kernel32.h:47:35: error: code should be clang-formatted\n",
     ["core/kernel32.h:46:34: error: code should be clang-formatted [-Wclang-format-violations]",
      "#define STD_INPUT_HANDLE ((DWORD)-10)", "                                 ^"]),
    ("-- Configuring\nCMake Error at CMakeLists.txt:5 (find_package):\n  No GTest\n\n-- done\n",
     ["CMake Error at CMakeLists.txt:5 (find_package):", "  No GTest"]),
    # Failing all of those, the log's last lines.
    ("one\ntwo\n\nthree\nfour\nfive\nsix\ntest-win32: the guest did not finish\n",
     ["three", "four", "five", "six", "test-win32: the guest did not finish"]),
]


class TallyTest(unittest.TestCase):
    def test_logs(self):
        for text, counts in LOGS:
            with self.subTest(text=text):
                self.assertEqual(tally.in_log(text)[:3], counts)

    def test_skip_reasons(self):
        for text, line in SKIPS:
            with self.subTest(text=text):
                self.assertEqual(tally.grouped(tally.in_log(text)[3]), line)

    def test_junit_report(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "tests.xml")
            with open(path, "w") as report:
                report.write(JUNIT)
            # Passed: A.Passes, 30 of test_scanner, the 6 of test_names.
            # Failed: A.Fails, test_names as a whole, test_sigtool. Skipped:
            # A.NotRun, A.Skips, A.SaysNothing, 1 of test_scanner.
            passed, failed, skipped, reasons = tally.junit(path)
            self.assertEqual((passed, failed, skipped, tally.grouped(reasons)),
                             (37, 3, 4, "1 Not Run; 1 POSIX only; 1 no io_uring here; "
                                        "1 no reason given"))


    def test_first_failure(self):
        for text, lines in CAUSES:
            with self.subTest(text=text):
                self.assertEqual(tally.cause_in(text), lines)

    def test_first_failure_in_junit_report(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "tests.xml")
            with open(path, "w") as report:
                report.write(JUNIT)
            self.assertEqual(tally.first_failure([path]), ("A.Fails", ["[  FAILED  ] 1 test"]))
            # Then, with the cases before it passing, a sanitizer's report
            # after a module's summary, and a case that ran out of time;
            # a report of passes shows no failure.
            failed = 'status="fail">\n<failure message="Failed"/>'
            for passing, found in ((1, ("test_names", [
                    "==1==ERROR: LeakSanitizer: detected memory leaks"])),
                    (2, ("test_sigtool (Timeout)", ["test_empty ... ok"]))):
                with open(path, "w") as report:
                    report.write(JUNIT.replace(failed, 'status="run">', passing))
                self.assertEqual(tally.first_failure([path]), found)
            with open(path, "w") as report:
                report.write(JUNIT.split('<testcase name="A.Fails"')[0] + "</testsuite>\n")
            self.assertIsNone(tally.first_failure([path]))


if __name__ == "__main__":
    unittest.main()
