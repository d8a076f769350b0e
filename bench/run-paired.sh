#!/usr/bin/env bash
# Whole-process figures of the fast scan against The Sleuth Kit's fls, from
# one hyperfine run per image (hyperfine runs each command's runs one after
# the other; bench/alternate.py alternates them round by round, which a busy
# machine needs for steady ratios), and peak memory from /usr/bin/time -v.
# Prints one table row per image:
#   image | entries | tree median s | tree --list median s | fls median s |
#   tree/fls | tree --list/fls | tree peak MiB | bytes an entry above empty | fls peak MiB
# "empty" is the peak of the same program on a disk whose one partition holds
# a freshly made, empty file system of the same kind (64 MiB, at sector 2048).
#
# usage: bench/run-paired.sh BUILD_DIR IMAGE_DIR [RUNS] [ntfs fat32 exfat ext4]
set -euo pipefail
build="${1:?usage: run-paired.sh BUILD_DIR IMAGE_DIR [RUNS] [names]}"
images="${2:?usage: run-paired.sh BUILD_DIR IMAGE_DIR [RUNS] [names]}"
runs="${3:-15}"
shift 2
[ $# -gt 0 ] && shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(ntfs fat32 exfat ext4)
tool="$(cd "$build" && pwd)/bench/recovery_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.4f" % x["median"] for x in r))' "$1"; }

# empty_disk NAME -> path of an MBR disk with an empty NAME file system at 2048
empty_disk() {
  bash "$(dirname "$0")/empty-disk.sh" "$1" "$tmp/$1.empty.img"
  echo "$tmp/$1.empty.img"
}

echo "| image | entries | tree s | tree --list s | fls s | tree/fls | --list/fls | tree peak MiB | B/entry above empty | fls peak MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in "${names[@]}"; do
  img="$(cd "$images" && pwd)/$n.img"
  [ -f "$img" ] || continue
  cat "$img" > /dev/null  # page cache
  empty_kib=$(peak_kib "$tool" tree "$(empty_disk "$n")")
  entries=$("$tool" tree "$img" --timeout 600 2>/dev/null | awk -F'\t' '/^partition 0/ { sub(/entries /, "", $4); print $4; exit }')
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$tmp/$n.json" \
    "$tool tree $img" "$tool tree $img --list" "fls -r -p -o 2048 $img" > "$tmp/$n.log" 2>&1
  read -r t l f < <(median "$tmp/$n.json")
  tree_kib=$(peak_kib "$tool" tree "$img")
  [ -n "$empty_kib" ] || empty_kib=0
  fls_kib=$(peak_kib fls -r -p -o 2048 "$img")
  awk -v n="$n" -v e="$entries" -v t="$t" -v l="$l" -v f="$f" -v tk="$tree_kib" -v ek="$empty_kib" -v fk="$fls_kib" \
    'BEGIN { printf "| %s | %d | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.0f | %.1f |\n",
             n, e, t, l, f, t / f, l / f, tk / 1024, (tk - ek) * 1024 / e, fk / 1024 }'
done
