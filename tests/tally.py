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

    tests/tally.py --first-failure FILE...

prints instead where the first failure was and what it said, in a few
lines: the first failed case of a ctest report, or the first report of a
sanitizer, a failed GoogleTest or unittest case, or an error of a compiler,
CMake or clang-format; failing those, a log's last lines. It prints nothing
where it finds no failure in a ctest report.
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


# A sanitizer's or libFuzzer's report: "==12==ERROR: AddressSanitizer: ...",
# ThreadSanitizer's "WARNING: ThreadSanitizer: data race", or
# UndefinedBehaviorSanitizer's "file:1:2: runtime error: ...", and the
# "SUMMARY: ..." line that closes it.
SANITIZER = re.compile(r"^(?:==\d+== ?ERROR: .*|WARNING: ThreadSanitizer: .*|.*: runtime error: .*)$",
                       re.MULTILINE)
SANITIZER_SUMMARY = re.compile(r"^SUMMARY: .*$", re.MULTILINE)
# GoogleTest's "file:12: Failure", what it says up to the case's end, and the
# case's name from the "[ RUN      ]" line before it.
GTEST_FAILURE = re.compile(r"^.*:\d+: Failure$", re.MULTILINE)
GTEST_RUN = re.compile(r"^\[ RUN      \] (.*)$", re.MULTILINE)
# unittest's "FAIL: test_x (m.C.test_x)" or "ERROR: ...", under a line of
# "=", with its traceback below a line of "-".
UNITTEST_FAILURE = re.compile(r"^={70}\n((?:FAIL|ERROR): .*)\n-{70}\n((?:.*\n)*?)(?:\n|={70}|-{70})",
                              re.MULTILINE)
# A compiler's or clang-format's "file:1:2: error: ...", or "CMake Error".
BUILD_ERROR = re.compile(r"^(?:\S[^:\n]*:\d+:(?:\d+:)? (?:fatal )?error: .*|CMake Error.*)$",
                         re.MULTILINE)
NEXT_MESSAGE = re.compile(r"\S+:\d+:|In file included|make|gmake|ninja|CMake|\[")
# How much of a failure is shown: lines, and characters a line.
CAUSE_LINES = 10
CAUSE_WIDTH = 200


def cut(line):
    """A line of a cause, cut at a word where it is long."""
    line = line.rstrip()
    if len(line) > CAUSE_WIDTH:
        line = line[:CAUSE_WIDTH - 4].rsplit(" ", 1)[0] + " ..."
    return line


def case_named(heading):
    """unittest's "FAIL: test_x (m.C.test_x)", or "(m.C)" before Python
    3.11, as "FAIL: m.C.test_x", a subtest's values after it."""
    match = re.match(r"(\w+): (\w+) \(([\w.]+)\)(.*)", heading)
    if not match:
        return heading
    kind, test, where, rest = match.groups()
    if not where.endswith("." + test):
        where += "." + test
    return "%s: %s%s" % (kind, where, rest)


PYTHON_LIBRARY = re.compile(r"/lib/python3[.\d]*/")


def traceback_cause(traceback):
    """The innermost frame of a traceback outside Python's own library, and
    the exception that ended it."""
    lines = traceback.rstrip("\n").split("\n")
    frames = [n for n, line in enumerate(lines) if line.startswith("  File ")]
    if not frames:
        return lines
    own = [n for n in frames if not PYTHON_LIBRARY.search(lines[n])] or frames
    # The exception's text follows the last frame's code and its markers.
    end = frames[-1] + 1
    while end < len(lines) and lines[end].startswith(" "):
        end += 1
    return [lines[own[-1]].strip(), *lines[end:]]


def cause_in(text):
    """The first failure's cause in a log or a case's output, as lines."""
    text = text.replace("\r", "")
    report = SANITIZER.search(text)
    if report:
        closing = SANITIZER_SUMMARY.search(text, report.end())
        return [report[0], *([closing[0]] if closing else [])]
    failure = GTEST_FAILURE.search(text)
    if failure:
        runs = [run[1] for run in GTEST_RUN.finditer(text, 0, failure.start())]
        said = text[failure.start():].split("\n")
        shown = []
        for line in said:
            if line.startswith("[") or not line.strip():
                break
            shown.append(line)
        return runs[-1:] + shown
    failure = UNITTEST_FAILURE.search(text + "\n")
    if failure:
        return [case_named(failure[1]), *traceback_cause(failure[2])]
    error = BUILD_ERROR.search(text)
    if error:
        # Below an error come the code and a mark under it, or CMake's
        # message, up to a blank line or the next tool's line.
        shown = [error[0]]
        for line in text[error.end() + 1:].split("\n")[:3]:
            if not line.strip() or NEXT_MESSAGE.match(line):
                break
            shown.append(line)
        return shown
    return [line for line in text.split("\n") if line.strip()][-5:]


def first_failure(paths):
    """Where the first failure was (a ctest case's name, or "") and its
    cause, as lines; None where a ctest report shows no failure."""
    for path in paths:
        if path.endswith(".xml"):
            for case in ElementTree.parse(path).getroot().iter("testcase"):
                failure = case.find("failure")
                if case.get("status") != "fail" and failure is None:
                    continue
                out = case.find("system-out")
                name = case.get("name", "")
                message = failure.get("message", "") if failure is not None else ""
                if message and message != "Failed":
                    name += " (%s)" % message
                return name, cause_in(out.text or "" if out is not None else "")
        else:
            with open(path, errors="replace") as f:
                return "", cause_in(f.read())
    return None


def main(paths):
    if paths[:1] == ["--first-failure"]:
        found = first_failure(paths[1:])
        if found:
            name, lines = found
            print(name)
            for line in lines[:CAUSE_LINES]:
                print(cut(line))
        return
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
