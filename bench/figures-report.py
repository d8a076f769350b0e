#!/usr/bin/env python3
"""Prints the markdown of bench/refresh-figures.sh from its run folder: the
alternated runs (NAME.json from alternate.py), the facts it noted
(facts.tsv: kind, name, key, value) and the commands (commands.txt).

usage: bench/figures-report.py RUN_DIR BUILD_DIR DIR
"""
import json
import os
import re
import statistics
import sys

run, build, top = sys.argv[1:4]
facts = {}
for line in open(os.path.join(run, "facts.tsv"), encoding="utf-8"):
    kind, name, key, value = line.rstrip("\n").split("\t", 3)
    facts[(kind, name, key)] = value


def fact(kind, name, key, default="?"):
    return facts.get((kind, name, key), default)


def runs(name):
    path = os.path.join(run, name + ".json")
    return json.load(open(path)) if os.path.exists(path) else None


def ratio(a, b):
    """Median of the per-round ratios of run a to run b."""
    return statistics.median(x / y for x, y in zip(a["times"], b["times"]))


def mib(r):
    return "%.1f" % (r["peak_kib"] / 1024)


def secs(r):
    return "%.3f" % r["median"]


def rate(nbytes, r):
    return "{:,.0f}".format(nbytes / 1e6 / r["median"])


out = []
p = out.append
p("Machine: %s vCPUs (%s), %s RAM, %s, kernel %s; Qt %s, sleuthkit %s, testdisk/photorec %s; "
  "`recovery_bench` %s build of %s. Run %s to %s; load average (1, 5, 15 min) %s at the start, %s at the end."
  % (fact("run", "-", "nproc"), fact("run", "-", "cpu"), fact("run", "-", "mem"), fact("run", "-", "os"),
     fact("run", "-", "kernel"), fact("run", "-", "qt"), fact("run", "-", "sleuthkit"),
     fact("run", "-", "testdisk"), fact("run", "-", "build") or "RelWithDebInfo", fact("run", "-", "commit"),
     fact("run", "-", "start"), fact("run", "-", "end"), fact("run", "-", "load_start"),
     fact("run", "-", "load_end")))
p("")

r = runs("read")
if r:
    n = int(fact("read", "scan", "bytes"))
    p("### Read (the 4 GiB full-scan image, page-cached)")
    p("")
    p("| image | bytes | `read` s | dd s | read/dd | `read` MB/s | dd MB/s | peak MiB `read` / dd |")
    p("|---|---|---|---|---|---|---|---|")
    p("| scan.img | {:,} | {} | {} | {:.2f} | {} | {} | {} / {} |".format(
        n, secs(r[0]), secs(r[1]), ratio(r[0], r[1]), rate(n, r[0]), rate(n, r[1]), mib(r[0]), mib(r[1])))
    p("")

rows = []
floor = {"ntfs": "ntfs", "fat32": "fat32", "exfat": "exfat", "ext4": "ext4", "ext3": "ext4"}
for name in ("ntfs", "fat32", "exfat", "ext4", "ext3", "empty-ntfs", "empty-fat32", "empty-exfat", "empty-ext4"):
    r = runs("tree-" + name)
    if not r:
        continue
    entries = int(fact("tree", name, "entries", 0) or 0)
    empty = runs("tree-empty-" + floor.get(name, ""))
    above = "–"
    if empty and entries and name in floor:
        above = "%.0f" % ((r[0]["peak_kib"] - empty[0]["peak_kib"]) * 1024 / entries)
    files = "–"
    if name in floor:
        files = "{:,} ({:,})".format(int(fact("tree", name, "files_in", 0)), int(fact("tree", name, "deleted_in", 0)))
    rows.append("| {} | {} | {} | {:,} | {:,} | {} | {} | {} | {:.2f} | {:.2f} | {} / {} / {} | {} | {} |".format(
        name, fact("tree", name, "fs"), files, entries, int(fact("tree", name, "fls_lines", 0) or 0),
        secs(r[0]), secs(r[1]), secs(r[2]), ratio(r[0], r[2]), ratio(r[1], r[2]),
        mib(r[0]), mib(r[1]), mib(r[2]), above, fact("tree", name, "manifest", "–")))
if rows:
    p("### Tree (fast scan of the one partition) against `fls -r -p`")
    p("")
    p("| image | file system | files in (deleted) | entries | fls lines | `tree` s | `tree --list` s | fls s "
      "| tree/fls | --list/fls | peak MiB tree / --list / fls | tree B/entry above empty | `tree --list` against what went in |")
    p("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    out.extend(rows)
    p("")

r = runs("scan")
if r:
    n = int(fact("scan", "scan", "bytes"))
    scan, photorec, dd = r
    p("### Full scan (the 4 GiB full-scan image, page-cached) against PhotoRec")
    p("")
    p("| command | median s | MB/s | time / dd | time / PhotoRec | peak MiB | what it gave |")
    p("|---|---|---|---|---|---|---|")
    p("| `recovery_bench scan` | {} | {} | {:.2f} | {:.2f} | {} | {} partition records ({} entries in their trees), "
      "{} files found by type; block loop {} s |".format(
          secs(scan), rate(n, scan), ratio(scan, dd), ratio(scan, photorec), mib(scan),
          fact("scan", "scan", "found"), fact("scan", "scan", "entries"), fact("scan", "scan", "carved"),
          fact("scan", "scan", "loop")))
    p("| PhotoRec, every file type | {} | {} | {:.2f} | 1 | {} | {} files recovered |".format(
        secs(photorec), rate(n, photorec), ratio(photorec, dd), mib(photorec), fact("scan", "photorec", "files")))
    p("| dd bs=1M | {} | {} | 1 | {:.2f} | {} | |".format(secs(dd), rate(n, dd), ratio(dd, photorec), mib(dd)))
    p("")

def testdisk_starts(log):
    """Start sectors of the partitions TestDisk's last run would write (the
    list under its last "interface_write()", extended ones aside), from their
    cylinder/head/sector and the disk's geometry."""
    heads, sectors, starts, on = 255, 63, [], False
    for line in open(log, encoding="utf-8", errors="replace"):
        m = re.search(r" - CHS \d+ (\d+) (\d+)", line)
        if m:
            heads, sectors = int(m.group(1)), int(m.group(2))
        if line.startswith("interface_write()"):
            starts, on = [], True
            continue
        if on and not line.strip():
            on = False
        m = re.match(r"^\s*\d*\s+[*PLD]\s+(.*?)\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s+\d+\s+(\d+)\s*$", line)
        if on and m and "extended" not in m.group(1):
            c, h, sec = int(m.group(2)), int(m.group(3)), int(m.group(4))
            starts.append((c * heads + h) * sectors + sec - 1)
    return starts


r = runs("search")
if r:
    s, t = r
    layout = [l.rstrip("\n").split("\t") for l in open(os.path.join(top, "search", "layout.tsv"), encoding="utf-8")]
    lost = {int(x[2]) for x in layout if x[0] != "listed"}
    listed = {int(x[2]) for x in layout if x[0] == "listed"}
    ours = set()
    for line in open(os.path.join(run, "search.out"), encoding="utf-8"):
        m = re.match(r"^partition \d+\t\S+\tstart (\d+)", line)
        if m:
            ours.add(int(m.group(1)))
    log = os.path.join(run, "cwd", "testdisk.log")
    theirs = set(testdisk_starts(log)) if os.path.exists(log) else set()

    def found(starts):
        text = "%d of %d" % (len(starts & lost), len(lost))
        if starts & listed:
            text += ", and the one the MBR lists"
        other = starts - lost - listed
        if other:
            text += ", %d elsewhere" % len(other)
        return text

    p("### Partition search (the 40 GiB disk of the partition-search tests, after a warm-up run of each) "
      "against TestDisk's quick search")
    p("")
    p("| command | median s | time / TestDisk | peak MiB | lost partitions found at their start |")
    p("|---|---|---|---|---|")
    p("| `recovery_bench search` | {} | {:.3f} | {} | {} |".format(secs(s), ratio(s, t), mib(s), found(ours)))
    p("| `testdisk /log /cmd IMAGE analyze` | {} | 1 | {} | {} |".format(secs(t), mib(t), found(theirs)))
    p("")
    p("`recovery_bench search` of its last run: `%s`" % fact("search", "search", "line").replace("\t", " · "))
    p("")

rows = []
for name in ("ntfscopy", "fat32copy", "ext4copy"):
    r = runs("copy-" + name)
    if not r:
        continue
    rows.append("| {} | {} | {:,.0f} | {} | {} | {:.2f} | {} / {} | {} |".format(
        name, fact("copy", name, "files"), int(fact("copy", name, "bytes", 0)) / 1048576,
        secs(r[0]), secs(r[1]), ratio(r[0], r[1]), mib(r[0]), mib(r[1]), fact("copy", name, "outputs")))
if rows:
    p("### Copy (fast scan, every row ticked) against `tsk_recover -e`")
    p("")
    p("| image | files | MiB | `copy` s | tsk_recover s | copy/tsk | peak MiB copy / tsk | every file of the manifest |")
    p("|---|---|---|---|---|---|---|---|")
    out.extend(rows)
    p("")

rows = []
for b in ("parsers_bench", "carve_bench"):
    path = os.path.join(run, b + ".json")
    if not os.path.exists(path):
        continue
    for x in json.load(open(path)).get("benchmarks", []):
        extra = []
        if "bytes_per_second" in x:
            extra.append("{:,.0f} MB/s".format(x["bytes_per_second"] / 1e6))
        if "items_per_second" in x:
            extra.append("{:,.2f} M items/s".format(x["items_per_second"] / 1e6))
        ns = x["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}.get(x.get("time_unit", "ns"), 1)
        when = "%.0f ns" % ns if ns < 1e3 else "%.1f µs" % (ns / 1e3) if ns < 1e6 else "%.2f ms" % (ns / 1e6)
        rows.append("| %s | %s | %s | %s |" % (b, x["name"], when, ", ".join(extra)))
if rows:
    p("### Parsers and the carving detector (Google Benchmark, one thread)")
    p("")
    p("| binary | benchmark | time | rate |")
    p("|---|---|---|---|")
    out.extend(rows)
    p("")

def shown(path):
    """A folder inside the checkout as the README's commands name it: relative to the checkout."""
    checkout = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rel = os.path.relpath(os.path.abspath(path), checkout)
    return path if rel == os.pardir or rel.startswith(os.pardir + os.sep) else rel


p("The commands (`$BUILD` = `%s`, `$DIR` = `%s`; each line one alternated run, the peer last, "
  "run in `$DIR/run/cwd`, where TestDisk writes its log):" % (shown(build), shown(top)))
p("")
p("```sh")
for line in open(os.path.join(run, "commands.txt"), encoding="utf-8"):
    p(line.rstrip("\n").replace(build, "$BUILD").replace(top, "$DIR"))
p("```")
print("\n".join(out))
