#!/usr/bin/env python3
"""Writes the Markdown of one bench/run: the machine, the timings with their
ratios, peak memory, system calls per file and the targets.

    bench/report.py OUT_DIR TIMING_DIR FILES DIRS warm|cold [--refusal HOW] [--nest N]
                    [--one-cpu]

With DIRS 0, FILES is the path of a real tree of the machine that was timed.

--refusal, given when io_uring was refused, tells how; the scanner it reports
on is then the one that reads ahead with threads. --nest tells that the
directories were laid in chains of N, --one-cpu that every program ran on one
processor.

Ratios between two programs are paired: each round ran every program once,
so each round gives one ratio, and the median of those is shown with their
range, which a machine whose load changes between rounds moves less than the
ratio of two medians.
"""

import argparse
import glob
import json
import os
import platform
import statistics
import subprocess
import sys

SYSCALLS = ("openat", "newfstatat", "fstat", "pread64", "read", "close", "write", "getdents64",
            "io_uring_enter", "futex", "pidfd_getfd")

# Targets: the scanner's time over the plain floor's, which makes the calls
# the scanner made before it read ahead, per cache state; and over the floor
# that reads ahead as the scanner does. Each for the ring, and for the threads
# where io_uring is refused.
TARGETS = {"warm": 0.30, "cold": 0.45}
NO_URING_TARGETS = {"warm": 0.6, "cold": 0.45}
# Over the floor that reads ahead on one processor (floor-uring), or with
# threads where io_uring is refused (floor-threads), by the tree's shape: the
# scanner on every processor it may use. floor-cores is that floor, and its
# ratio is shown beside each.
SPREAD_TARGET = 0.60  # many files to a directory, in many or in one
NESTED_TARGET = 0.75  # few files to a directory: chains of them, or a real tree
NO_URING_AHEAD_TARGET = 0.60
ONE_CPU_TARGET = 1.05
# Cold, the scanner over the floor: no slower than before it used every
# processor.
COLD_TARGETS = {"generated": 0.17, "real": 0.34}
NO_URING = "scanner, no io_uring"
PLAIN = "scanner, plain path"

# Each row's strace -f -c log, as bench/run names them.
STRACE_LOGS = (("scanner", "strace.txt"), (NO_URING, "strace-no-io-uring.txt"),
               (PLAIN, "strace-plain.txt"), ("floor", "strace-floor.txt"),
               ("floor-threads", "strace-floor-threads.txt"),
               ("floor-cores", "strace-floor-cores.txt"))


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
    """Each program's times over all rounds, in the order first timed, and
    each round's times by program."""
    times, rounds = {}, []
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path) as data:
            results = json.load(data)["results"]
        for result in results:
            times.setdefault(result["command"], []).extend(result["times"])
        rounds.append({result["command"]: result["times"][0] for result in results})
    return times, rounds


def paired(rounds, first, second):
    """The median of first's time over second's in the rounds that ran both,
    as text with the range; None when no round ran both."""
    ratios = sorted(r[first] / r[second] for r in rounds if first in r and second in r)
    if not ratios:
        return None
    return "%.2f (%.2f-%.2f, %d rounds)" % (statistics.median(ratios), ratios[0], ratios[-1],
                                             len(ratios))


def target_line(rounds, first, second, target):
    ratio = paired(rounds, first, second)
    if ratio is None:
        return None
    text = "- %s / %s: %s" % (first, second, ratio)
    return text + (" (target at most %.2f)" % target if target else "")


def strace_counts(path):
    counts = {}
    with open(path) as data:
        for line in data:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in SYSCALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    return counts


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("timing")
    parser.add_argument("files")
    parser.add_argument("dirs", type=int)
    parser.add_argument("mode", choices=("warm", "cold"))
    parser.add_argument("--refusal")
    parser.add_argument("--nest", type=int, default=1)
    parser.add_argument("--one-cpu", action="store_true")
    return parser.parse_args()


def ahead_target(args):
    """The target of the scanner over floor-uring for this tree."""
    if args.one_cpu:
        return ONE_CPU_TARGET
    return NESTED_TARGET if args.dirs == 0 or args.nest > 1 else SPREAD_TARGET


def main():
    args = arguments()
    out, files, dirs, mode, refusal = args.out, args.files, args.dirs, args.mode, args.refusal
    times, rounds = timings(args.timing)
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
        chains = ", in chains of %d nested" % args.nest if args.nest > 1 else ""
        print("Tree: %d files of 0 to 4 KiB in %d directories%s (bench/make-tree), %s." %
              (int(files), dirs, chains, cache))
    if refusal:
        print("io_uring refused (%s): the scanner reads ahead with threads." % refusal)
    if args.one_cpu:
        print("Every program on one processor (taskset -c 0).")
    load = os.getloadavg()
    print("Machine: %s; load average at the end %.2f, %.2f, %.2f.\n" % ((machine(), ) + load))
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

    print("\nTargets (floor: the calls the scanner made before it read ahead), paired:\n")
    lines = []
    if refusal:
        lines.append(target_line(rounds, subject, "floor", NO_URING_TARGETS[mode]))
        lines.append(target_line(rounds, subject, "floor-threads",
                                 NO_URING_AHEAD_TARGET if mode == "warm" else None))
        lines.append(target_line(rounds, subject, "floor-cores", None))
        lines.append(target_line(rounds, "floor-cores", "floor-threads", None))
    else:
        cold = COLD_TARGETS["real" if dirs == 0 else "generated"]
        lines.append(target_line(rounds, subject, "floor", TARGETS[mode] if mode == "warm" else cold))
        lines.append(target_line(rounds, subject, "floor-uring",
                                 ahead_target(args) if mode == "warm" else None))
        lines.append(target_line(rounds, subject, "floor-cores", None))
        lines.append(target_line(rounds, "floor-cores", "floor-uring", None))
    for line in lines:
        if line:
            print(line)
    print("- floor-threads / floor: %.2f, %s / floor: %.2f (no targets)" %
          (median["floor-threads"] / floor, PLAIN, median[PLAIN] / floor))
    print("- %s peak RSS: %.2f MiB (target under 4 MiB)" % (subject, rss[subject] / 1024))


if __name__ == "__main__":
    main()
