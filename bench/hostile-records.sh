#!/usr/bin/env bash
# Records edited by hand. For each file system, a small image made by the
# real tools is scanned and saved as a full record through `recovery_bench
# tree --edit-record`, and the record is opened after an edit that repeats
# every partition line 0 times (the record as written) or COPIES times
# (default 5000) after the lines under it. One row per run: the file system,
# the copies, the exit status, the milliseconds of the opening alone, the
# seconds and the peak memory of the whole run (scan, save, edit, opening);
# the edited opening must list what the plain one lists. Each run is bounded
# by RUN_TIMEOUT seconds (default 120) and by MEMORY_LIMIT KiB of address
# space (default 4 GiB), so an old build's figures read "killed" rather than
# take the machine. Needs mkfs.fat, mtools, mke2fs, mkfs.exfat, mkntfs,
# sfdisk, python3 and /usr/bin/time.
#   bench/hostile-records.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/hostile-records.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
COPIES=${COPIES:-5000}
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
MEMORY_LIMIT=${MEMORY_LIMIT:-4194304}
export MTOOLS_SKIP_CHECK=1 QT_QPA_PLATFORM=offscreen
mkdir -p "$DIR"
cd "$DIR"

# A few files for every image.
rm -rf src && mkdir -p src/docs/deep
for i in $(seq 1 40); do head -c $((i * 700)) /dev/zero | tr '\0' 'r' > "src/file$i.txt"; done
head -c 70000 /dev/zero | tr '\0' 'd' > src/docs/deep/d.dat

make_image() {
    local fs=$1 img=$2
    rm -f "$img" && truncate -s 64M "$img"
    case $fs in
    fat32) mkfs.fat -F 32 -s 1 "$img" >/dev/null && mcopy -s -i "$img" src/* ::/ ;;
    # Ext is found in a partition: one at 1 MiB.
    ext3|ext4) truncate -s 65M "$img"
               echo 'start=2048, type=83' | sfdisk -q "$img"
               mke2fs -q -F -t "$fs" -d src -E offset=1048576 "$img" 64M ;;
    exfat) mkfs.exfat "$img" >/dev/null ;;
    ntfs) mkntfs -q -F -f "$img" >/dev/null 2>&1 ;;
    esac
}

# The edit: every partition line again COPIES times after the lines under it.
cat > repeat.py <<'PY'
import sys
copies, path = int(sys.argv[1]), sys.argv[2]
tag = "【分区】|".encode("gbk")
lines = open(path, "rb").read().split(b"\n")[:-1]
out, pending = [], []
for line in lines:
    if line.startswith(tag):
        out += pending
        pending = [line] * copies
    out.append(line)
out += pending
open(path, "wb").write(b"\n".join(out) + b"\n")
PY

printf '%-6s %7s %5s %11s %8s %9s  %s\n' fs copies exit 'opening ms' seconds 'peak MiB' listing
for fs in fat32 exfat ext3 ext4 ntfs; do
    make_image "$fs" "$fs.img"
    for copies in 0 "$COPIES"; do
        set +e
        ( ulimit -v "$MEMORY_LIMIT"
          /usr/bin/time -f '%e %M' -o time.txt timeout -k 5 "$RUN_TIMEOUT" \
              "$BENCH" tree "$fs.img" --list --edit-record "python3 $DIR/repeat.py $copies" > "$fs.$copies.out" 2> "$fs.$copies.err" )
        code=$?
        set -e
        read -r seconds kib < <(tail -n 1 time.txt 2>/dev/null || echo '- 0')
        if [[ $code -eq 124 || $code -eq 137 ]]; then
            seconds=">$RUN_TIMEOUT"
        fi
        opening=$(sed -n 's/^record of partition 0 opened in \([0-9]*\) ms$/\1/p' "$fs.$copies.err")
        same=-
        if [[ $copies -gt 0 ]]; then
            same=differs
            cmp -s <(grep -v ' ms' "$fs.0.out") <(grep -v ' ms' "$fs.$copies.out") && same=same
        fi
        printf '%-6s %7s %5s %11s %8s %9s  %s\n' "$fs" "$copies" "$code" "${opening:--}" "$seconds" "$((kib / 1024))" "$same"
    done
done
