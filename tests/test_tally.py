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
<testsuite name="Linux-c++" tests="6" failures="2" disabled="0" skipped="1">
<testcase name="A.Passes" classname="A.Passes" status="run">
<system-out>[  PASSED  ] 1 test.</system-out></testcase>
<testcase name="A.Fails" classname="A.Fails" status="fail">
<failure message="Failed"/><system-out>[  FAILED  ] 1 test</system-out></testcase>
<testcase name="A.NotRun" classname="A.NotRun" status="notrun">
<skipped message="Not Run"/><system-out/></testcase>
<testcase name="test_scanner" classname="test_scanner" status="run">
<system-out>Ran 31 tests in 9s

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


class TallyTest(unittest.TestCase):
    def test_logs(self):
        for text, counts in LOGS:
            with self.subTest(text=text):
                self.assertEqual(tally.summaries(text)[:3], counts)

    def test_junit_report(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "tests.xml")
            with open(path, "w") as report:
                report.write(JUNIT)
            # Passed: A.Passes, 30 of test_scanner, the 6 of test_names.
            # Failed: A.Fails, test_names as a whole, test_sigtool. Skipped:
            # A.NotRun, 1 of test_scanner.
            self.assertEqual(tally.junit(path), (37, 3, 2))


if __name__ == "__main__":
    unittest.main()
