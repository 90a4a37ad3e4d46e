#!/usr/bin/env python3
"""Writes the Markdown of one bench/run: the machine, the timings with their
ratios to scanner, peak memory, system calls per file and the targets.

    bench/report.py OUT_DIR FILES DIRS
"""

import json
import os
import platform
import statistics
import subprocess
import sys

SYSCALLS = ("openat", "newfstatat", "fstat", "pread64", "read", "close", "write", "getdents64")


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


def timings(out):
    results = []
    for name in ("fast.json", "clamscan.json"):
        path = os.path.join(out, name)
        if os.path.exists(path):
            with open(path) as data:
                results += json.load(data)["results"]
    return {r["command"]: r for r in results}


def strace_counts(path):
    counts = {}
    with open(path) as data:
        for line in data:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in SYSCALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def main():
    out, files, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    runs = timings(out)
    rss = {}
    with open(os.path.join(out, "rss.txt")) as data:
        for line in data:
            name, _, kib = line.strip().rpartition(" ")
            rss[name] = int(kib)
    with open(os.path.join(out, "scanner.out"), "rb") as data:
        report = data.read().splitlines()
    examined = len(report)
    scanner = statistics.median(runs["scanner"]["times"])

    print("Tree: %d files of 0 to 4 KiB in %d directories (bench/make-tree), warm cache." %
          (files, dirs))
    print("Machine: %s.\n" % machine())
    print("| program | median | mean ± σ | runs | time / scanner's | peak RSS |")
    print("|---|---|---|---|---|---|")
    for name, r in runs.items():
        median = statistics.median(r["times"])
        print("| %s | %.3f s | %.3f ± %.3f s | %d | %.2f | %s |" %
              (name, median, r["mean"], r["stddev"] or 0, len(r["times"]), median / scanner,
               "%.2f MiB" % (rss[name] / 1024) if name in rss else "?"))

    ours, least = strace_counts(os.path.join(out, "strace.txt")), \
        strace_counts(os.path.join(out, "strace-floor.txt"))
    print("\nSystem calls of the whole run (strace -f -c), per file examined (%d files):\n" %
          examined)
    print("| call | scanner | per file | floor | per file |")
    print("|---|---|---|---|---|")
    for call in SYSCALLS:
        if call in ours or call in least:
            a, b = ours.get(call, 0), least.get(call, 0)
            print("| %s | %d | %.3f | %d | %.3f |" % (call, a, a / examined, b, b / examined))

    print("\nTargets:\n")
    floor = statistics.median(runs["floor"]["times"])
    print("- scanner / floor: %.2f (target at most 1.10)" % (scanner / floor))
    for name, target in (("yara -r", 5), ("clamscan -r", 20)):
        if name in runs:
            ratio = statistics.median(runs[name]["times"]) / scanner
            print("- %s / scanner: %.1f (target at least %d)" % (name, ratio, target))
    print("- scanner peak RSS: %.2f MiB (target under 2 MiB)" % (rss["scanner"] / 1024))


if __name__ == "__main__":
    main()
