#!/usr/bin/env python3
"""Counts the tests that a step of scripts/test ran, from what it left:

    tests/tally.py FILE...

prints "PASSED FAILED SKIPPED" on one line, and on the next why the skipped
tests were skipped, each reason once with its count, the most common first:
"30 POSIX only; 2 Wine gives every process a standard input", or nothing. A
.xml FILE is ctest's JUnit report: a test there is one case, except an
end-to-end module run by Python's unittest, whose cases are counted from its
closing summary, since its skips are only told there; a module that ctest
failed counts at least one failure, even when its summary says OK (a
sanitizer may fail it after the last case). Any other FILE is a log, where
every unittest summary counts.
"""

import ast
import collections
import re
import sys
import xml.etree.ElementTree as ElementTree

# "Ran 12 tests in 3.4s", a blank line, then "OK", "OK (skipped=3)",
# "FAILED (failures=1, errors=2)" or "NO TESTS RAN", as unittest ends a run.
SUMMARY = re.compile(r"^Ran (\d+) tests? in [^\n]*\n\n(OK|FAILED|NO TESTS RAN)(?: \(([^)\n]*)\))?$",
                     re.MULTILINE)
# A case that unittest's verbose run skipped: "test_x (m.C.test_x) ... skipped
# 'why'", the reason in Python's quotes. What the test wrote itself may stand
# between the dots and the word, and may have ended its own line.
SKIP = re.compile(r"""^(?:.*? \.\.\. .*?)?skipped ('.*'|".*")$""", re.MULTILINE)
# GoogleTest's GTEST_SKIP: "file:line: Skipped", then the message's line,
# which is empty where none was given.
GTEST_SKIP = re.compile(r": Skipped\n(.*)")
# A reason's detail after a colon, such as an error's text, would split
# its group; and a reason is cut to this length.
LONGEST_REASON = 60
UNTOLD = "no reason given"


def shorten(reason):
    """A reason as the step's line shows it."""
    reason = reason.split(": ")[0].strip().rstrip(".")
    if len(reason) > LONGEST_REASON:
        reason = reason[:LONGEST_REASON - 3].rsplit(" ", 1)[0] + "..."
    return reason or UNTOLD


def skip_reasons(text):
    """The shortened reasons of the skips that unittest told in text."""
    reasons = []
    for match in SKIP.finditer(text.replace("\r", "")):
        try:
            reasons.append(shorten(ast.literal_eval(match[1])))
        except (ValueError, SyntaxError):
            reasons.append(shorten(match[1][1:-1]))
    return reasons


def told(reasons, skipped):
    """Exactly skipped reasons: those told, the rest untold."""
    reasons = reasons[:skipped]
    return reasons + [UNTOLD] * (skipped - len(reasons))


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
    """(passed, failed, skipped, reasons) in ctest's report at path."""
    passed = failed = skipped = 0
    reasons = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        out = case.find("system-out")
        text = out.text or "" if out is not None else ""
        ctest_failed = case.get("status") == "fail" or case.find("failure") is not None
        p, f, s, found = summaries(text)
        if found:
            passed, skipped = passed + p, skipped + s
            failed += max(f, 1) if ctest_failed else f
            reasons += told(skip_reasons(text), s)
        elif ctest_failed:
            failed += 1
        elif case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
            gtest = GTEST_SKIP.search(text.replace("\r", ""))
            note = case.find("skipped")
            reasons.append(shorten(gtest[1] if gtest else
                                   note.get("message", "") if note is not None else ""))
        else:
            passed += 1
    return passed, failed, skipped, reasons


def in_log(text):
    """(passed, failed, skipped, reasons) in a log."""
    passed, failed, skipped, _ = summaries(text)
    return passed, failed, skipped, told(skip_reasons(text), skipped)


def grouped(reasons):
    """Each reason once, after its count, the most common first."""
    counts = collections.Counter(reasons)
    order = sorted(counts, key=lambda reason: (-counts[reason], reason))
    return "; ".join("%d %s" % (counts[reason], reason) for reason in order)


def main(paths):
    totals = [0, 0, 0]
    reasons = []
    for path in paths:
        if path.endswith(".xml"):
            *counts, more = junit(path)
        else:
            with open(path, errors="replace") as f:
                *counts, more = in_log(f.read())
        totals = [a + b for a, b in zip(totals, counts)]
        reasons += more
    print(*totals)
    print(grouped(reasons))


if __name__ == "__main__":
    main(sys.argv[1:])
