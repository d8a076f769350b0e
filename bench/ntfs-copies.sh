#!/usr/bin/env bash
# Disks full of copies of one NTFS volume's structures against the plain
# disk. The disks are those of the tests (tests/fixtures/ntfs-copies/make.sh:
# a 128 MiB disk, mkntfs -c 512 + ntfscp, then a writer of bytes) with more
# copies: 2,047 boot sectors naming the volume's own record 0 each from a
# start of its own (the volume's own boot sectors kept, or zeroed with record
# 0 whole or straddling two runs), 16,384 sized to the disk's end or to 2^48-1 naming a copy
# of the $MFT, 2,048 copies of records 1-25 beside 16,384 boot sectors,
# 32,768 copies of record 0, 16,384 of records 0-3, 12,009 of records 0-3
# and of records 0-7 whose record 0 names a first run of its own and a
# second at a place of its own, 2,047 boot sectors each borne out by a
# record 0 of its own (whole, or a first half beside copies of records
# 1-25), and a clone of the volume. One row per disk and
# build: the NTFS volumes `recovery_bench scan` lists, its seconds and peak
# memory. Each run is bounded by RUN_TIMEOUT seconds (default 300) and
# MEMORY_LIMIT KiB of address space (default 4 GiB), so an old build's row
# reads "killed" rather than take the machine. Needs mkntfs, ntfscp,
# sfdisk, python3 and /usr/bin/time.
#   bench/ntfs-copies.sh BUILD [BEFORE_BUILD|-] [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/ntfs-copies.sh BUILD [BEFORE_BUILD|-] [DIR]}
BEFORE=${2:--}
DIR=${3:-$(mktemp -d)}
HERE=$(cd "$(dirname "$0")" && pwd)
RUN_TIMEOUT=${RUN_TIMEOUT:-300}
MEMORY_LIMIT=${MEMORY_LIMIT:-4194304}
export QT_QPA_PLATFORM=offscreen
benches=("after:$(realpath "$BUILD")/bench/recovery_bench")
[[ $BEFORE != - ]] && benches=("before:$(realpath "$BEFORE")/bench/recovery_bench" "${benches[@]}")
mkdir -p "$DIR"
cd "$DIR"

disks=(plain boots-rec0 boots-rec0-zb boots-straddle-zb boots-end boots-max runs-copies rec0-copies rec03-copies
       rec03-own-runs rec07-own-runs boots-own-rec0 boots-own-heads clone)
for disk in "${disks[@]}"; do
    [[ -f disks/$disk.img ]] || { BOOT_COPIES=2047 NAMING_COPIES=16384 OWN_COPIES=12009 OWN_BOOTS=2047 bash "$HERE/../tests/fixtures/ntfs-copies/make.sh" disks; break; }
done

printf '%-18s %-7s %5s %8s %9s  %s\n' disk build exit seconds 'peak MiB' 'NTFS volumes (first)'
for disk in "${disks[@]}"; do
    for entry in "${benches[@]}"; do
        name=${entry%%:*}
        bench=${entry#*:}
        set +e
        ( ulimit -v "$MEMORY_LIMIT"
          RECOVER_DISKS=disks/$disk.img /usr/bin/time -f '%e %M' -o time.txt timeout -k 5 "$RUN_TIMEOUT" \
              "$bench" scan "disks/$disk.img" > "$disk.$name.out" 2> "$disk.$name.err" )
        code=$?
        set -e
        read -r seconds kib < <(tail -n 1 time.txt 2>/dev/null || echo '- 0')
        [[ $code -eq 124 || $code -eq 137 ]] && seconds=">$RUN_TIMEOUT"
        volumes=$(grep -c '^found	NTFS' "$disk.$name.out" || true)
        first=$(grep -m 1 '^found	NTFS' "$disk.$name.out" | cut -f 3,4 | tr '\t' ' ' || true)
        [[ $code -eq 0 ]] || volumes="killed ($volumes)"
        printf '%-18s %-7s %5s %8s %9s  %s\n' "$disk" "$name" "$code" "$seconds" "$((kib / 1024))" \
            "$volumes${first:+ ($first)}"
    done
done
