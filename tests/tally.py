#!/usr/bin/env python3
"""Counts the tests that a step of scripts/test ran, from what it left:

    tests/tally.py FILE...

prints "PASSED FAILED SKIPPED". A .xml FILE is ctest's JUnit report: a test
there is one case, except an end-to-end module run by Python's unittest,
whose cases are counted from its closing summary, since its skips are only
told there; a module that ctest failed counts at least one failure, even
when its summary says OK (a sanitizer may fail it after the last case). Any
other FILE is a log, where every unittest summary counts.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree

# "Ran 12 tests in 3.4s", a blank line, then "OK", "OK (skipped=3)",
# "FAILED (failures=1, errors=2)" or "NO TESTS RAN", as unittest ends a run.
SUMMARY = re.compile(r"^Ran (\d+) tests? in [^\n]*\n\n(OK|FAILED|NO TESTS RAN)(?: \(([^)\n]*)\))?$",
                     re.MULTILINE)


def summaries(text):
    """(passed, failed, skipped) summed over the unittest summaries in text,
    and whether there was one."""
    passed = failed = skipped = 0
    found = False
    for match in SUMMARY.finditer(text.replace("\r", "")):
        found = True
        counts = {}
        for part in (match[3] or "").split(", "):
            name, _, number = part.partition("=")
            if number.isdigit():
                counts[name] = int(number)
        bad = counts.get("failures", 0) + counts.get("errors", 0) + \
            counts.get("unexpected successes", 0)
        skips = counts.get("skipped", 0)
        failed += bad
        skipped += skips
        passed += max(0, int(match[1]) - bad - skips)
    return passed, failed, skipped, found


def junit(path):
    passed = failed = skipped = 0
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        out = case.find("system-out")
        ctest_failed = case.get("status") == "fail" or case.find("failure") is not None
        p, f, s, found = summaries(out.text or "" if out is not None else "")
        if found:
            passed, skipped = passed + p, skipped + s
            failed += max(f, 1) if ctest_failed else f
        elif ctest_failed:
            failed += 1
        elif case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped


def main(paths):
    totals = [0, 0, 0]
    for path in paths:
        if path.endswith(".xml"):
            counts = junit(path)
        else:
            with open(path, errors="replace") as f:
                counts = summaries(f.read())[:3]
        totals = [a + b for a, b in zip(totals, counts)]
    print(*totals)


if __name__ == "__main__":
    main(sys.argv[1:])
