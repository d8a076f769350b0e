#!/usr/bin/env python3
"""Runs commands in alternation, one run of each per round, and prints the
median wall time of each and the median of its per-round ratio to the last
command. On a busy machine the commands of one round meet the same load, so
the per-round ratio is steadier than a ratio of medians from runs taken apart.

usage: bench/alternate.py [--rounds N] [--warmup N] [--json FILE] CMD... (each CMD one shell-free string)
"""
import argparse
import json
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    t0 = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--warmup", type=int, default=2)
    ap.add_argument("--json")
    ap.add_argument("commands", nargs="+")
    a = ap.parse_args()
    argvs = [shlex.split(c) for c in a.commands]
    for _ in range(a.warmup):
        for argv in argvs:
            run_once(argv)
    times = [[] for _ in argvs]
    for r in range(a.rounds):
        # Rotate the order each round, so no command always runs first.
        order = list(range(len(argvs)))
        order = order[r % len(order):] + order[:r % len(order)]
        for i in order:
            times[i].append(run_once(argvs[i]))
    base = times[-1]
    out = []
    for c, t in zip(a.commands, times):
        ratio = statistics.median(x / y for x, y in zip(t, base))
        out.append({"command": c, "median": statistics.median(t), "min": min(t), "ratio_to_last": ratio, "times": t})
        print("%8.3f s median  %8.3f s min  %5.2fx last (median of rounds)  %s" % (statistics.median(t), min(t), ratio, c))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
