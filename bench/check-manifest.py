#!/usr/bin/env python3
# Compares `recovery_bench tree IMAGE --list` (on stdin) with the manifest
# make-images.sh wrote beside IMAGE: prints what is missing, what differs and
# what was listed beyond it (file-system entries such as 元文件/ aside).
# usage: recovery_bench tree X.img --list | bench/check-manifest.py X.manifest.tsv
import sys

want = {}
for line in open(sys.argv[1], encoding="utf-8"):
    p, s, d = line.rstrip("\n").split("\t")
    want[p] = (int(s), d == "1")
got = {}
for line in sys.stdin:
    c = line.rstrip("\n").split("\t")
    if len(c) == 6 and c[0] == "0":
        got[c[2]] = (int(c[3]), c[4] == "1")
missing = [p for p in want if p not in got]
differ = [p for p in want if p in got and got[p] != want[p]]
extra = [p for p in got if p not in want and not p.startswith(("元文件/", "lost+found"))]
missing_deleted = sum(1 for p in missing if want[p][1])
print("manifest %d, listed %d, missing %d (%d of them deleted), different %d, extra %d"
      % (len(want), len(got), len(missing), missing_deleted, len(differ), len(extra)))
for p in (missing + differ + extra)[:10]:
    print("  ", p, want.get(p), got.get(p))
sys.exit(1 if missing or differ or extra else 0)
