#!/usr/bin/env bash
# Measures every image that make-images.sh built and prints the rows of the
# table in bench/README.md: dd and `recovery_bench read` on the page-cached
# image, `recovery_bench tree` (time, entries, peak memory) and The Sleuth
# Kit's `fls -r -p` on the same volume in the same run.
#
# usage: bench/run-figures.sh BUILD_DIR IMAGE_DIR [ntfs fat32 exfat ext4]
set -euo pipefail
build="${1:?usage: run-figures.sh BUILD_DIR IMAGE_DIR [names]}"
images="${2:?usage: run-figures.sh BUILD_DIR IMAGE_DIR [names]}"
shift 2
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(ntfs fat32 exfat ext4)
tool="$build/bench/recovery_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Wall seconds and peak KiB of a command from /usr/bin/time -v.
measure() {
  local log="$1"; shift
  /usr/bin/time -v "$@" 2>"$log.time" >"$log.out" || true
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log.time" | awk -F: '{ if (NF==3) print $1*3600+$2*60+$3; else print $1*60+$2 }')
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log.time")
  echo "$wall $rss"
}

echo "| image | dd MB/s | read MB/s | tree ms (entries) | tree peak MiB | tree ms, TZ set | fls -r -p s (lines) | fls peak MiB |"
echo "|---|---|---|---|---|---|---|---|"
for n in "${names[@]}"; do
  img="$images/$n.img"
  [ -f "$img" ] || continue
  cat "$img" > /dev/null  # page cache
  dd_rate=$(dd if="$img" of=/dev/null bs=1M 2>&1 | awk '/copied/ { v=$(NF-1); u=$NF; if (u ~ /^GB/) v*=1000; print v }')
  read_rate=$("$tool" read "$img" 2>/dev/null | sed -n 's/.*: \([0-9.]*\) MB\/s.*/\1/p')
  read -r tree_wall tree_rss < <(measure "$tmp/tree" "$tool" tree "$img" --timeout 600)
  tree_line=$(grep '^partition 0' "$tmp/tree.out" | head -1)
  tree_ms=$(awk -F'\t' '{ sub(/ ms/, "", $5); print $5 }' <<<"$tree_line")
  tree_entries=$(awk -F'\t' '{ sub(/entries /, "", $4); print $4 }' <<<"$tree_line")
  TZ=:/etc/localtime "$tool" tree "$img" --timeout 600 >"$tmp/tz.out" 2>/dev/null || true
  tz_ms=$(awk -F'\t' '/^partition 0/ { sub(/ ms/, "", $5); print $5; exit }' "$tmp/tz.out")
  read -r fls_wall fls_rss < <(measure "$tmp/fls" fls -o 2048 -r -p "$img")
  fls_lines=$(wc -l < "$tmp/fls.out")
  printf '| %s | %s | %s | %s (%s) | %d | %s | %s (%s) | %d |\n' "$n" "$dd_rate" "$read_rate" "$tree_ms" "$tree_entries" \
    $(( tree_rss / 1024 )) "$tz_ms" "$fls_wall" "$fls_lines" $(( fls_rss / 1024 ))
done
