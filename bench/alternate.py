#!/usr/bin/env python3
"""Runs commands in alternation, one run of each per round, and prints the
median wall time of each, the median of its per-round ratio to the last
command and its peak resident memory (the largest of its runs, as GNU time's
%M gives it; every run goes through /usr/bin/time). On a busy machine the commands of
one round meet the same load, so the per-round ratio is steadier than a ratio
of medians from runs taken apart.

usage: bench/alternate.py [--rounds N] [--warmup N] [--prepare CMD] [--json FILE] CMD...
(each CMD one shell-free string; --prepare runs untimed before every run,
e.g. to remove an output folder)
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, prepare):
    """Wall seconds and peak RSS (KiB) of one run of argv."""
    if prepare:
        subprocess.run(prepare, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    # The peak comes from GNU time: a child forked from Python would count
    # Python's own pages (the kernel keeps the high-water mark across exec).
    with tempfile.NamedTemporaryFile("r") as peak:
        t0 = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        wall = time.perf_counter() - t0
        text = peak.read().split()
    return wall, int(text[-1]) if text and text[-1].isdigit() else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--prepare")
    ap.add_argument("--json")
    ap.add_argument("commands", nargs="+")
    a = ap.parse_args()
    argvs = [shlex.split(c) for c in a.commands]
    prepare = shlex.split(a.prepare) if a.prepare else None
    for _ in range(a.warmup):
        for argv in argvs:
            run_once(argv, prepare)
    times = [[] for _ in argvs]
    peaks = [[] for _ in argvs]
    for r in range(a.rounds):
        # Rotate the order each round, so no command always runs first.
        order = list(range(len(argvs)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            wall, peak = run_once(argvs[i], prepare)
            times[i].append(wall)
            peaks[i].append(peak)
    base = times[-1]
    out = []
    for c, t, m in zip(a.commands, times, peaks):
        ratio = statistics.median(x / y for x, y in zip(t, base))
        out.append({"command": c, "median": statistics.median(t), "min": min(t), "ratio_to_last": ratio,
                    "times": t, "peak_kib": max(m)})
        print("%8.3f s median  %8.3f s min  %5.2fx last (median of rounds)  %7.1f MiB peak  %s"
              % (statistics.median(t), min(t), ratio, max(m) / 1024, c))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
