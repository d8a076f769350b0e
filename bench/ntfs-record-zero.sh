#!/usr/bin/env bash
# The full scan of NTFS disks whose record 0 gives no place of its own, next
# to the plain disk each was made from: the disks of
# tests/fixtures/ntfs512-split/make.sh (mkntfs -c 512 + ntfscp, 120 files,
# boot sectors zeroed), with COPIES (8192) copies of record 0, each naming
# the moved records from a place of its own, and a record 0 whose second
# run names its first. One row per disk: the volumes `recovery_bench scan`
# lists, its seconds and peak MiB, and how many of the 120 files
# `copy --full` writes with their own bytes. Needs mkntfs, ntfscp, sfdisk,
# python3, sha256sum and /usr/bin/time. About a minute.
#   bench/ntfs-record-zero.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/ntfs-record-zero.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
HERE=$(cd "$(dirname "$0")" && pwd)
COPIES=${COPIES:-8192}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$DIR"
cd "$DIR"

bash "$HERE/../tests/fixtures/ntfs512-split/make.sh" disks 120 "$COPIES"
(cd disks/files && sha256sum -- * | cut -d' ' -f1 | sort) > want.sha

printf '%-28s %8s %8s %8s %12s\n' disk volumes seconds MiB 'files right'
for disk in four-zb copies-after-zb copies-before-zb straddle-zb straddle-copies-before-zb straddle-tail-zb \
            straddle-tail-gone-zb; do
    image=disks/$disk.img
    RECOVER_DISKS=$image /usr/bin/time -f '%e %M' -o time.txt "$BENCH" scan "$image" --timeout 300 \
        > "$disk.scan" 2> /dev/null || true
    read -r seconds kib < <(tail -n 1 time.txt)
    rm -rf out
    RECOVER_DISKS=$image "$BENCH" copy "$image" out --full --timeout 300 > "$disk.copy" 2> /dev/null || true
    right=$( (find out -type f -exec sha256sum {} + 2> /dev/null || true) | cut -d' ' -f1 | sort | comm -12 want.sha - | wc -l)
    printf '%-28s %8s %8s %8s %12s\n' "$disk" "$(grep -c '^found' "$disk.scan")" "$seconds" "$((kib / 1024))" \
        "$right/$(wc -l < want.sha)"
done
