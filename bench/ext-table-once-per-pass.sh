#!/usr/bin/env bash
# A failing descriptor table asked once per pass, not once per file: an ext3
# made by mke2fs (1 KiB blocks, 4 groups, FILES files in folders of ten) on an
# MBR disk at sector 2048, served through failing-file.py with the table's
# sectors (2052-2053) failing with real EIO, each failed read slowed by DELAY
# seconds as a failing drive's are. `recovery_bench copy` of two builds runs
# in hyperfine, paired; prints for each build its failed reads (from the
# server's log), the files it wrote whole (SHA-256 against what went in) and
# its median wall time, then the ratio of the medians.
# Needs root, FUSE, python3-fusepy (/usr/bin/python3), mke2fs, sfdisk, hyperfine.
#   bench/ext-table-once-per-pass.sh OLD_BENCH NEW_BENCH [FILES] [DELAY] [RUNS]
set -euo pipefail
OLD=$(realpath "${1:?usage: ext-table-once-per-pass.sh OLD_BENCH NEW_BENCH [FILES] [DELAY] [RUNS]}")
NEW=$(realpath "${2:?usage: ext-table-once-per-pass.sh OLD_BENCH NEW_BENCH [FILES] [DELAY] [RUNS]}")
FILES=${3:-200}
DELAY=${4:-0.05}
RUNS=${5:-3}
FAILING=${FAILING:-/work/shared/tools/failing-file.py}
tmp=$(mktemp -d)
cleanup() { fusermount -u "$tmp/mnt" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
cd "$tmp"

mkdir src
for ((i = 0; i < FILES; i++)); do
    d=src/d$((i / 10)); mkdir -p "$d"
    head -c $((500 + i * 37 % 4000)) /dev/urandom > "$d/f$i.bin"
done
(cd src && find . -type f -exec sha256sum {} + | sort -k2) > want.sha256
truncate -s 32M part.img
mke2fs -q -F -t ext3 -b 1024 -g 8192 -d src part.img
truncate -s $((2048 * 512 + 32 * 1024 * 1024 + 1024 * 1024)) disk.img
echo "2048,65536,83" | sfdisk -q disk.img >/dev/null
dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc status=none

mkdir mnt
echo "2052:2 delay=$DELAY" > ranges
: > eio.log
/usr/bin/python3 "$FAILING" "$tmp/disk.img" "$tmp/mnt" "$tmp/ranges" "$tmp/eio.log" >/dev/null 2>&1 &
for _ in $(seq 100); do [ -e mnt/disk.img ] && break; sleep 0.05; done
export RECOVER_DISKS=$tmp/mnt/disk.img QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp

# One run of a build: failed reads and files whole.
once() {
    rm -rf out && : > eio.log
    "$1" copy "$RECOVER_DISKS" "$tmp/out" >/dev/null 2>&1 || true
    local reads whole
    reads=$(wc -l < eio.log)
    whole=$( (cd out && find . -type f -exec sha256sum {} + 2>/dev/null) | awk '{ print $1 }' | sort \
        | comm -12 - <(awk '{ print $1 }' want.sha256 | sort) | wc -l)
    echo "$reads $whole"
}
read -r old_reads old_whole < <(once "$OLD")
read -r new_reads new_whole < <(once "$NEW")
hyperfine -N --runs "$RUNS" --prepare "rm -rf $tmp/out" --export-json times.json \
    "$OLD copy $RECOVER_DISKS $tmp/out" "$NEW copy $RECOVER_DISKS $tmp/out" >/dev/null 2>&1
read -r old_s new_s < <(python3 -c 'import json; r=json.load(open("times.json"))["results"]; print(r[0]["median"], r[1]["median"])')
echo "| build | failed reads | files whole of $FILES | median s (delay ${DELAY}s, $RUNS runs) |"
echo "|---|---|---|---|"
echo "| old | $old_reads | $old_whole | $old_s |"
echo "| new | $new_reads | $new_whole | $new_s |"
awk -v o="$old_s" -v n="$new_s" 'BEGIN { printf "old/new time: %.1f\n", o / n }'
