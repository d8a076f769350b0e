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
# take the machine (FILESYSTEMS, default "fat32 exfat ext3 ext4 ntfs", picks
# the first rows' file systems). A last pair of rows (fs "ldmfat") opens the full record
# of a 40 MiB FAT32 (mkfs.fat + mcopy, two folders then deleted by mdeltree)
# on a 48 MiB dynamic disk as written and with its partition line replaced
# by CLAIMS (default 200) lines, line k moved by k sectors (start, FAT, cluster
# 0) and claiming 2^48 sectors and 2^31-1 clusters; there "listing" says
# whether every line of the plain opening's listing is still listed. Needs
# mkfs.fat, mtools, mke2fs, mkfs.exfat, mkntfs, sfdisk, python3 and
# /usr/bin/time.
#   bench/hostile-records.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/hostile-records.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
COPIES=${COPIES:-5000}
CLAIMS=${CLAIMS:-200}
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

# One run: tree --list of image $2 with the record edited by $3; the row's
# file system $1 and copies $4; the output in $1.$4.out.
run_row() {
    local fs=$1 img=$2 edit=$3 copies=$4
    set +e
    ( ulimit -v "$MEMORY_LIMIT"
      /usr/bin/time -f '%e %M' -o time.txt timeout -k 5 "$RUN_TIMEOUT" \
          "$BENCH" tree "$img" --list --edit-record "$edit" > "$fs.$copies.out" 2> "$fs.$copies.err" )
    code=$?
    set -e
    read -r seconds kib < <(tail -n 1 time.txt 2>/dev/null || echo '- 0')
    if [[ $code -eq 124 || $code -eq 137 ]]; then
        seconds=">$RUN_TIMEOUT"
    fi
    opening=$(sed -n 's/^record of partition 0 opened in \([0-9]*\) ms$/\1/p' "$fs.$copies.err")
}

row() {
    printf '%-6s %7s %5s %11s %8s %9s  %s\n' "$1" "$2" "$code" "${opening:--}" "$seconds" "$((kib / 1024))" "$3"
}

printf '%-6s %7s %5s %11s %8s %9s  %s\n' fs copies exit 'opening ms' seconds 'peak MiB' listing
for fs in ${FILESYSTEMS-fat32 exfat ext3 ext4 ntfs}; do
    make_image "$fs" "$fs.img"
    for copies in 0 "$COPIES"; do
        run_row "$fs" "$fs.img" "python3 $DIR/repeat.py $copies" "$copies"
        same=-
        if [[ $copies -gt 0 ]]; then
            same=differs
            cmp -s <(grep -v ' ms' "$fs.0.out") <(grep -v ' ms' "$fs.$copies.out") && same=same
        fi
        row "$fs" "$copies" "$same"
    done
done

# A dynamic disk (MBR type 0x42, 48 MiB) in the layout of the tests' LDM
# writer: one simple volume of 40 MiB at sector 2048 holding part.img.
ldm_disk() {
    rm -f "$1" && truncate -s 48M "$1"
    python3 - "$1" part.img <<'EOF2'
import struct, sys
total = 48 * 2048; config = total - 2048; data = 63; start = 2048; size = 40 * 2048
guid = b'11111111-2222-3333-4444-555555555555'
f = open(sys.argv[1], 'r+b')
def num(v): n = max(1, (v.bit_length() + 7) // 8); return bytes([n]) + v.to_bytes(n, 'big')
def text(t): return bytes([len(t)]) + t
def vblk(seq, kind, body):
    s = bytearray(128); s[0:4] = b'VBLK'; s[4:8] = struct.pack('>I', seq); s[8:12] = struct.pack('>I', seq)
    s[14:16] = struct.pack('>H', 1); s[0x13] = kind; s[0x14:0x18] = struct.pack('>I', len(body))
    s[0x18:0x18 + len(body)] = body; return bytes(s)
mbr = bytearray(512); mbr[446 + 4] = 0x42
struct.pack_into('<II', mbr, 446 + 8, data, total - data); mbr[510:512] = b'\x55\xaa'
f.seek(0); f.write(mbr)
ph = bytearray(512); ph[0:8] = b'PRIVHEAD'; ph[0x30:0x30 + 36] = guid
ph[0x11B:0x123] = struct.pack('>Q', data); ph[0x12B:0x133] = struct.pack('>Q', config)
f.seek(6 * 512); f.write(ph)
records = vblk(4, 0x34, num(2) + text(b'Disk1') + text(guid) + text(b''))
records += vblk(5, 0x51, num(3) + text(b'Volume1') + text(b'gen') + text(b'') + b'ACTIVE' + bytes(15) + num(1)
                + bytes(16) + num(size) + bytes(4) + b'\x07' + bytes(16))
records += vblk(6, 0x32, num(4) + text(b'Volume1-01') + text(b'ACTIVE') + b'\x02' + bytes(4) + num(1) + bytes(16) + num(3))
records += vblk(7, 0x33, num(5) + text(b'Disk1-01') + bytes(12) + struct.pack('>Q', start - data) + bytes(8)
                + num(size) + num(4) + num(2))
f.seek((config + 18) * 512); f.write(records)
f.seek(start * 512); f.write(open(sys.argv[2], 'rb').read())
EOF2
}

# The edit: the FAT32 partition line replaced by CLAIMS lines, line k moved
# by k sectors and claiming 2^48 sectors and 2^31-1 clusters.
cat > claims.py <<'PY'
import sys
claims, path = int(sys.argv[1]), sys.argv[2]
if claims == 0:
    sys.exit(0)  # the record as written
tag = "【分区】|FAT32|".encode("gbk")
out = []
for line in open(path, "rb").read().split(b"\n")[:-1]:
    if not line.startswith(tag):
        out.append(line)
        continue
    f = line.split(b"|")
    for k in range(claims):
        g = list(f)
        for i in (8, 12, 14):  # FAT start, partition start, cluster 0's sector
            g[i] = str(int(f[i]) + k).encode()
        g[10] = str(2**31 - 1).encode()
        g[11] = str(2**48).encode()
        out.append(b"|".join(g))
open(path, "wb").write(b"\n".join(out) + b"\n")
PY

rm -f part.img && mkfs.fat -F 32 -C part.img $((40 * 1024)) >/dev/null
mcopy -s -i part.img src/* ::/
for d in gone1 gone2; do
    mmd -i part.img "::/$d" && mcopy -i part.img src/file1.txt src/file2.txt "::/$d/"
done
mdeltree -i part.img ::/gone1 ::/gone2
ldm_disk ldmfat.img
for claims in 0 "$CLAIMS"; do
    run_row ldmfat ldmfat.img "python3 $DIR/claims.py $claims" "$claims"
    listed=-
    if [[ $claims -gt 0 ]]; then
        # Every line of the real volume's listing is there still.
        missing=$(comm -23 <(grep -v ' ms' ldmfat.0.out | sort) <(grep -v ' ms' "ldmfat.$claims.out" | sort) | grep -vc '^partition' || true)
        listed="missing $missing"
        [[ $missing -eq 0 ]] && listed="all listed"
    fi
    row ldmfat "$claims" "$listed"
done
