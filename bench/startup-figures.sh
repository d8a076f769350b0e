#!/usr/bin/env bash
# The fixed cost of a `recovery_bench tree` job: whole-process times on disks
# whose one partition holds a freshly made, empty file system (empty-disk.sh),
# against The Sleuth Kit's fls on the same image and, with BEFORE, against
# another build of the program, alternated round by round (alternate.py).
# Further images (e.g. the 10k benchmark images) get the same row.
# Prints one table row per image:
#   image | before s | tree s | fls s | before/fls | tree/fls | faults before / tree / fls | peak MiB before / tree / fls
#
# usage: bench/startup-figures.sh BUILD_DIR [BEFORE_BUILD_DIR|-] [ROUNDS] [IMAGE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: startup-figures.sh BUILD_DIR [BEFORE_BUILD_DIR|-] [ROUNDS] [IMAGE...]}"
before="${2:--}"
rounds="${3:-15}"
shift $(( $# < 3 ? $# : 3 ))
tool="$(cd "$build" && pwd)/bench/recovery_bench"
old=""
[ "$before" = "-" ] || old="$(cd "$before" && pwd)/bench/recovery_bench"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

images=()
for kind in ntfs fat32 exfat ext4; do
  bash "$here/empty-disk.sh" "$kind" "$tmp/empty-$kind.img"
  images+=("$tmp/empty-$kind.img")
done
images+=("$@")

# faults_peak CMD... -> "minor-faults peak-KiB" of one run
faults_peak() { /usr/bin/time -f '%R %M' "$@" 2>&1 >/dev/null | tail -n 1; }

echo "| image | before s | tree s | fls s | before/fls | tree/fls | faults before / tree / fls | peak MiB before / tree / fls |"
echo "|---|---|---|---|---|---|---|---|"
for img in "${images[@]}"; do
  cat "$img" > /dev/null  # page cache
  cmds=()
  [ -z "$old" ] || cmds+=("$old tree $img")
  cmds+=("$tool tree $img" "fls -r -p -o 2048 $img")
  python3 "$here/alternate.py" --rounds "$rounds" --json "$tmp/r.json" "${cmds[@]}" > /dev/null
  read -r ob ot of bt tt < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
m = [x["median"] for x in r]; q = [x["ratio_to_last"] for x in r]
if len(r) == 2: m = [float("nan")] + m; q = [float("nan")] + q
print("%.3f %.3f %.3f %.2f %.2f" % (m[0], m[1], m[2], q[0], q[1]))' "$tmp/r.json")
  read -r tf tk < <(faults_peak $tool tree "$img")
  read -r ff fk < <(faults_peak fls -r -p -o 2048 "$img")
  of_="-"; ok_="-"
  if [ -n "$old" ]; then read -r of_ ok_ < <(faults_peak $old tree "$img"); fi
  name="$(basename "$img" .img)"
  [ "${img#"$tmp"}" = "$img" ] && name="$(basename "$(dirname "$img")")/$name"
  awk -v n="$name" -v ob="$ob" -v ot="$ot" -v of="$of" -v bt="$bt" -v tt="$tt" \
      -v a="$of_" -v b="$tf" -v c="$ff" -v ak="$ok_" -v bk="$tk" -v ck="$fk" 'BEGIN {
    printf "| %s | %s | %s | %s | %s | %s | %s / %s / %s | %s / %.1f / %.1f |\n", n, ob, ot, of, bt, tt, a, b, c,
           (ak == "-" ? "-" : sprintf("%.1f", ak / 1024)), bk / 1024, ck / 1024 }'
done
