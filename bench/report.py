#!/usr/bin/env python3
"""Writes the Markdown of one bench/run: the machine, the timings with their
ratios, peak memory, system calls per file and the targets.

    bench/report.py OUT_DIR TIMING_DIR FILES DIRS warm|cold [REFUSAL]

With DIRS 0, FILES is the path of a real tree of the machine that was timed.

REFUSAL, given when io_uring was refused, tells how; the scanner it reports
on is then the one that reads ahead with threads.
"""

import glob
import json
import os
import platform
import statistics
import subprocess
import sys

SYSCALLS = ("openat", "newfstatat", "fstat", "pread64", "read", "close", "write", "getdents64",
            "io_uring_enter", "futex")

# Targets: the scanner's time over the plain floor's, which makes the calls
# the scanner made before it read ahead, per cache state; and over the floor
# that reads ahead as the scanner does. Each for the ring, and for the threads
# where io_uring is refused.
TARGETS = {"warm": 0.30, "cold": 0.45}
NO_URING_TARGETS = {"warm": 0.6, "cold": 0.45}
FLOOR_AHEAD_TARGET = 1.25
NO_URING = "scanner, no io_uring"
PLAIN = "scanner, plain path"

# Each row's strace -f -c log, as bench/run names them.
STRACE_LOGS = (("scanner", "strace.txt"), (NO_URING, "strace-no-io-uring.txt"),
               (PLAIN, "strace-plain.txt"), ("floor", "strace-floor.txt"),
               ("floor-threads", "strace-floor-threads.txt"))


def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as info:
        memory = int(info.readline().split()[1]) // (1024 * 1024)
    fs = subprocess.run(["df", "-T", sys.argv[1]], capture_output=True, text=True).stdout
    fs = fs.splitlines()[-1].split()[1] if fs else "?"
    return "%s, %d CPUs, %d GiB, Linux %s, %s" % (cpu, os.cpu_count(), memory,
                                                    platform.release(), fs)


def timings(folder):
    """Each program's times over all rounds, in the order first timed."""
    times = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as data:
            for result in json.load(data)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return times


def strace_counts(path):
    counts = {}
    with open(path) as data:
        for line in data:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in SYSCALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def main():
    out, files, dirs, mode = sys.argv[1], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    refusal = sys.argv[6] if len(sys.argv) > 6 else None
    times = timings(sys.argv[2])
    rss = {}
    with open(os.path.join(out, "rss.txt")) as data:
        for line in data:
            name, _, kib = line.strip().rpartition(" ")
            rss[name] = int(kib)
    with open(os.path.join(out, "scanner.out"), "rb") as data:
        examined = len(data.read().splitlines())
    median = {name: statistics.median(values) for name, values in times.items()}
    subject = NO_URING if refusal else "scanner"
    scanner, floor = median[subject], median["floor"]

    cache = "%s cache%s" % (mode, ", dropped before every run" if mode == "cold" else "")
    if dirs == 0:
        print("Tree: %s, a real tree of this machine (%d files examined), %s." %
              (files, examined, cache))
    else:
        print("Tree: %d files of 0 to 4 KiB in %d directories (bench/make-tree), %s." %
              (int(files), dirs, cache))
    if refusal:
        print("io_uring refused (%s): the scanner reads ahead with threads." % refusal)
    print("Machine: %s.\n" % machine())
    print("| program | median | runs | time / floor's | time / scanner's | peak RSS |")
    print("|---|---|---|---|---|---|")
    for name, values in times.items():
        print("| %s | %.3f s | %d | %.2f | %.2f | %s |" %
              (name, median[name], len(values), median[name] / floor, median[name] / scanner,
               "%.2f MiB" % (rss[name] / 1024) if name in rss else "?"))

    counts = [(name, strace_counts(os.path.join(out, log))) for name, log in STRACE_LOGS
              if os.path.exists(os.path.join(out, log))]
    print("\nSystem calls of the whole run (strace -f -c), per file examined (%d files):\n" %
          examined)
    print("| call | " + " | ".join(name for name, _ in counts) + " |")
    print("|---|" + "---|" * len(counts))
    for call in SYSCALLS:
        if any(call in c for _, c in counts):
            print("| %s | " % call +
                  " | ".join("%.3f" % (c.get(call, 0) / examined) for _, c in counts) + " |")
    print("| all of them | " + " | ".join(
        "%.3f" % (sum(c.values()) / examined) for _, c in counts) + " |")

    print("\nTargets (floor: the calls the scanner made before it read ahead):\n")
    if refusal:
        print("- %s / floor: %.2f (target at most %.2f)" %
              (subject, scanner / floor, NO_URING_TARGETS[mode]))
        print("- %s / floor-threads: %.2f (target at most %.2f)" %
              (subject, scanner / median["floor-threads"], FLOOR_AHEAD_TARGET))
    else:
        print("- scanner / floor: %.2f (target at most %.2f)" % (scanner / floor, TARGETS[mode]))
        if "floor-uring" in median:
            print("- scanner / floor-uring: %.2f (target at most %.2f)" %
                  (scanner / median["floor-uring"], FLOOR_AHEAD_TARGET))
    print("- floor-threads / floor: %.2f, %s / floor: %.2f (no targets)" %
          (median["floor-threads"] / floor, PLAIN, median[PLAIN] / floor))
    print("- %s peak RSS: %.2f MiB (target under 4 MiB)" % (subject, rss[subject] / 1024))


if __name__ == "__main__":
    main()
