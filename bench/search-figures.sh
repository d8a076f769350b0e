#!/usr/bin/env bash
# The figures of the lost-partition search: builds (or reuses) the 40 GiB disk
# of tests/fixtures/partition-search/make-disk.sh in DISK_DIR, runs
# `recovery_bench search` on it RUNS times (probes per second, the whole
# search's time, peak memory) and TestDisk's quick search in its scripted mode
# (`testdisk /log /cmd IMAGE analyze`) once, on the same page-cached image.
#
# usage: bench/search-figures.sh BUILD_DIR DISK_DIR [RUNS]
set -euo pipefail
build="${1:?usage: search-figures.sh BUILD_DIR DISK_DIR [RUNS]}"
dir="${2:?usage: search-figures.sh BUILD_DIR DISK_DIR [RUNS]}"
runs="${3:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
tool="$build/bench/recovery_bench"
bash "$here/../tests/fixtures/partition-search/make-disk.sh" "$dir"
disk="$dir/disk.img"
cat "$disk" > /dev/null   # page-cache what is allocated

echo "recovery_bench search, $runs runs:"
for i in $(seq 1 "$runs"); do
    /usr/bin/time -f "peak %M KiB" "$tool" search "$disk" 2>&1 | grep -E '^(search|peak)' | tr '\n' '\t'
    echo
done
"$tool" search "$disk" 2>/dev/null | grep '^partition'

echo "testdisk /cmd analyze (quick search):"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
( cd "$work" && /usr/bin/time -f "testdisk %e s, peak %M KiB" testdisk /log /cmd "$disk" analyze \
    > /dev/null 2> time.txt || true; tail -1 time.txt )
# The partitions it lists in its log.
sed -n '/Results/,$p' "$work/testdisk.log" | grep -E 'NTFS|FAT|exFAT' || true
