#!/usr/bin/env bash
# The full sector scan against dd and PhotoRec on one page-cached 4 GiB image.
#   bench/full-scan-figures.sh BUILD DIR [RUNS]
# Builds (or reuses) DIR/scan.img with make-scan-image.sh (4 GiB written in
# full: the wiped-table disk of the full-scan tests, carving images, noise).
# Then one paired hyperfine run (RUNS runs each, default 3, after a warm-up):
#   dd bs=1M, `recovery_bench scan` (the whole scan: blocks, finds, carving,
#   trees and totals), PhotoRec over the whole image with every file type on
#   (`photorec /log /d OUT /cmd IMAGE partition_none,options,paranoid,fileopt,
#   everything,enable,search`; its output folder is emptied before each run).
# Prints each mean, its rate in MB/s (10^6 bytes) and the ratios scan/dd and
# scan/PhotoRec; then RUNS pairs of a dd run and a scan run, and the ratio of
# the scan's block loop alone (its "sector loop" line) to dd in each pair.
set -euo pipefail
BUILD=$(realpath "${1:?usage: full-scan-figures.sh BUILD DIR [RUNS]}")
DIR=$(realpath -m "${2:?usage: full-scan-figures.sh BUILD DIR [RUNS]}")
RUNS=${3:-3}
here="$(cd "$(dirname "$0")" && pwd)"
img=$("$here/make-scan-image.sh" "$DIR")
bytes=$(stat -c %s "$img")
out="$DIR/photorec"
mkdir -p "$out"
cat "$img" > /dev/null
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json "$DIR/full-scan.json" \
    --prepare "rm -rf '$out'/pr*" \
    -n dd "dd if='$img' of=/dev/null bs=1M status=none" \
    -n scan "QT_QPA_PLATFORM=offscreen '$BUILD/bench/recovery_bench' scan '$img' --timeout 3600" \
    -n photorec "cd '$out' && photorec /log /d '$out/pr' /cmd '$img' partition_none,options,paranoid,fileopt,everything,enable,search >/dev/null 2>&1"
# The block loop alone (reads, finds, carving; no trees, no start-up), each
# run right after a dd run, so both see the same machine.
: > "$DIR/loop.tsv"
for _ in $(seq 1 "$RUNS"); do
    start=$(date +%s.%N)
    dd if="$img" of=/dev/null bs=1M status=none
    end=$(date +%s.%N)
    loop=$(QT_QPA_PLATFORM=offscreen "$BUILD/bench/recovery_bench" scan "$img" 2>/dev/null | sed -n 's/^sector loop\t.*\t\(.*\) s$/\1/p')
    printf '%s\t%s\n' "$(echo "$end - $start" | bc)" "$loop" >> "$DIR/loop.tsv"
done
python3 - "$DIR/full-scan.json" "$bytes" "$DIR/loop.tsv" <<'PY'
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
pairs = [tuple(map(float, l.split())) for l in open(sys.argv[3]) if l.strip()]
for name in ("dd", "scan", "photorec"):
    r = runs[name]
    print("%-9s mean %8.3f s (min %.3f, max %.3f)  %7.0f MB/s" % (name, r["mean"], r["min"], r["max"], size / 1e6 / r["mean"]))
scan = runs["scan"]["mean"]
print("scan rate / dd rate        %.2f" % (runs["dd"]["mean"] / scan))
print("scan rate / PhotoRec rate  %.2f" % (runs["photorec"]["mean"] / scan))
ratios = sorted(d / l for d, l in pairs)
print("sector loop / dd, paired runs: median %.2f (%s)" % (statistics.median(ratios), " ".join("%.2f" % r for r in ratios)))
PY
