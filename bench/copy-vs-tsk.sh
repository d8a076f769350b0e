#!/usr/bin/env bash
# Whole-process figures of `recovery_bench copy` against The Sleuth Kit's
# `tsk_recover -e` on the copy images of make-images.sh (1 GiB of files of 1
# to 16 MiB on NTFS, FAT32 and ext4), page-cached, paired in one hyperfine run
# per image (the two commands alternate, so a busy machine slows both alike;
# each run starts with both output folders removed). Then one more run of each
# into fresh folders checks that every file of the manifest came out of both
# with the same SHA-256.
# Prints one table row per image:
#   image | files | MiB | copy median s | tsk_recover median s | copy/tsk | outputs
#
# usage: bench/copy-vs-tsk.sh BUILD_DIR IMAGE_DIR [RUNS] [ntfscopy fat32copy ext4copy]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: copy-vs-tsk.sh BUILD_DIR IMAGE_DIR [RUNS] [names]}"
images="${2:?usage: copy-vs-tsk.sh BUILD_DIR IMAGE_DIR [RUNS] [names]}"
runs="${3:-10}"
shift 2
[ $# -gt 0 ] && shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(ntfscopy fat32copy ext4copy)
tool="$(cd "$build" && pwd)/bench/recovery_bench"
images="$(cd "$images" && pwd)"
# The outputs go beside the images (the same file system for both tools).
tmp="$(mktemp -d "$images/.copy-vs-tsk.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.3f" % x["median"] for x in r))' "$1"; }

# same MANIFEST DIR_A DIR_B -> "same" when every listed file has one SHA-256 in both
same() { python3 "$here/same-outputs.py" "$@"; }

echo "| image | files | MiB | copy s | tsk_recover s | copy/tsk | outputs |"
echo "|---|---|---|---|---|---|---|"
for n in "${names[@]}"; do
  img="$images/$n.img"
  [ -f "$img" ] || continue
  cat "$img" > /dev/null  # page cache
  a="$tmp/copy" b="$tmp/tsk"
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/$n.json" --prepare "rm -rf $a $b" \
    "$tool copy $img $a" "tsk_recover -e -o 2048 $img $b" > "$tmp/$n.log" 2>&1
  read -r c t < <(median "$tmp/$n.json")
  rm -rf "$a" "$b"
  "$tool" copy "$img" "$a" > /dev/null 2>&1
  tsk_recover -e -o 2048 "$img" "$b" > /dev/null
  files=$(wc -l < "$images/$n.manifest.tsv")
  mib=$(awk -F'\t' '{ s += $2 } END { printf "%d", s / 1048576 }' "$images/$n.manifest.tsv")
  awk -v n="$n" -v f="$files" -v m="$mib" -v c="$c" -v t="$t" -v o="$(same "$images/$n.manifest.tsv" "$a" "$b")" \
    'BEGIN { printf "| %s | %d | %d | %.3f | %.3f | %.2f | %s |\n", n, f, m, c, t, c / t, o }'
  rm -rf "$a" "$b"
done
