#!/usr/bin/env bash
# Damaged variants of small images made by the real tools. Part one runs each
# through `recovery_bench tree IMAGE --list`: one row per variant with the
# exit status, the seconds and the peak memory. Part two runs the disks bent
# against the full scan, the copy and the record reader through `scan`,
# `search`, `copy`, `copy --carve` and `tree --via-record`, with the bytes
# each run wrote beside its time and memory. Every run must end with 0, 3 or
# 4 within its bound, stay below 1 GiB, and write no more than twice the
# image's size (plus 16 MiB); a row that does not is marked FAIL and the
# script exits 1. Needs mkfs.fat, mtools, mke2fs, debugfs, mkntfs,
# mkfs.exfat, sfdisk, sgdisk, ffmpeg, python3, xz, du, timeout and
# /usr/bin/time (scripts/deps.sh). A few minutes.
#   bench/hostile-disks.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/hostile-disks.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES=$HERE/../tests/fixtures
RUN_TIMEOUT=${RUN_TIMEOUT:-60}
export MTOOLS_SKIP_CHECK=1
mkdir -p "$DIR"
cd "$DIR"

# ---- the variants -----------------------------------------------------------

# FAT32 (whole disk, 64 MiB, 512-byte clusters): the root's chain runs
# through the whole heap, every cluster full of 32-byte records of "A".
fat32_heap_chain() {
    truncate -s 0 "$1" && truncate -s 64M "$1"
    mkfs.fat -F 32 -s 1 "$1" >/dev/null
    python3 - "$1" <<'EOF'
import struct, sys
f = open(sys.argv[1], 'r+b'); b = f.read(512)
res = struct.unpack_from('<H', b, 14)[0]; nf = b[16]; fsz = struct.unpack_from('<I', b, 36)[0]
tot = struct.unpack_from('<I', b, 32)[0]; spc = b[13]; data = res + nf * fsz; n = (tot - data) // spc
fat = bytearray(fsz * 512); struct.pack_into('<II', fat, 0, 0x0FFFFFF8, 0x0FFFFFFF)
for c in range(2, n + 1):
    struct.pack_into('<I', fat, c * 4, c + 1)
struct.pack_into('<I', fat, (n + 1) * 4, 0x0FFFFFFF)
for i in range(nf):
    f.seek((res + i * fsz) * 512); f.write(fat)
f.seek(data * 512); f.write((b'A' * 11 + b'\0' * 21) * (n * spc * 16))
EOF
}

# NTFS (whole disk, 2 MiB): the boot sector claims 2^40 sectors and the
# $MFT's run list claims $2 clusters.
ntfs_huge() {
    truncate -s 0 "$1" && truncate -s 2M "$1"
    mkntfs -q -F -f -c 512 "$1" >/dev/null 2>&1
    python3 - "$1" "$2" <<'EOF'
import struct, sys
f = open(sys.argv[1], 'r+b'); b = bytearray(f.read(512)); clusters = int(sys.argv[2], 0)
spc = b[13]; mft = struct.unpack_from('<Q', b, 0x30)[0]
struct.pack_into('<Q', b, 0x28, 1 << 40); f.seek(0); f.write(b)
f.seek(mft * spc * 512); r = bytearray(f.read(1024))
a = struct.unpack_from('<H', r, 20)[0]
while struct.unpack_from('<I', r, a)[0] != 0x80:
    a += struct.unpack_from('<I', r, a + 4)[0]
runs = a + struct.unpack_from('<H', r, a + 32)[0]
lcn = r[runs + 2] if r[runs] == 0x11 else struct.unpack_from('<H', r, runs + 2)[0]
r[runs:runs + 8] = bytes([0x24]) + struct.pack('<I', clusters) + struct.pack('<H', lcn) + b'\0'
f.seek(mft * spc * 512); f.write(r)
EOF
}

# exFAT (whole disk, 8 MiB) whose VolumeLength is $2.
exfat_length() {
    truncate -s 0 "$1" && truncate -s 8M "$1"
    mkfs.exfat "$1" >/dev/null
    python3 -c "
import struct, sys
f = open('$1', 'r+b'); f.seek(0x48); f.write(struct.pack('<Q', $2))"
}

# A dynamic disk (MBR type 0x42, 64 MiB) whose 1 MiB configuration area is
# all partition records of one volume, each of 10,001+ sectors, overlapping.
ldm_many() {
    truncate -s 0 "$1" && truncate -s 64M "$1"
    python3 - "$1" <<'EOF'
import struct, sys
size = 64 * 2048; config = size - 2048; disk_id = b'11111111-2222-3333-4444-555555555555'
f = open(sys.argv[1], 'r+b')
mbr = bytearray(512); mbr[446 + 4] = 0x42
struct.pack_into('<II', mbr, 446 + 8, 1, size - 1); mbr[510:512] = b'\x55\xaa'
f.seek(0); f.write(mbr)
ph = bytearray(512); ph[0:8] = b'PRIVHEAD'; ph[48:84] = disk_id
ph[0x11B:0x123] = struct.pack('>Q', 63); ph[0x12B:0x133] = struct.pack('>Q', config)
f.seek(6 * 512); f.write(ph)
def vblk(kind, oid):
    s = bytearray(128); s[0:4] = b'VBLK'; s[19] = kind; s[24:26] = struct.pack('>H', oid); return s
slots = []
d = vblk(0x34, 1); d[33:69] = disk_id; slots.append(d)
v = vblk(0x51, 2); v[26] = 7; slots.append(v)
c = vblk(0x32, 3); c[26] = 10; c[67:69] = struct.pack('>H', 2); slots.append(c)
for i in range(8192 - 3):
    p = vblk(0x33, 4); p[50:55] = (i * 7).to_bytes(5, 'big'); p[63] = 3
    p[64:67] = (10001 + i).to_bytes(3, 'big'); p[67:69] = struct.pack('>H', 3); p[69:71] = struct.pack('>H', 1)
    slots.append(p)
f.seek(config * 512); f.write(b''.join(slots))
EOF
}

# A real image cut to its first $2 bytes.
truncated() {
    cp "$3" "$1"
    truncate -s "$2" "$1"
}

# A real image with $2 random bytes of its first MiB changed (seeded).
flipped() {
    cp "$3" "$1"
    python3 - "$1" "$2" <<'EOF'
import random, sys
f = open(sys.argv[1], 'r+b'); rnd = random.Random(int(sys.argv[2]))
for _ in range(int(sys.argv[2])):
    f.seek(rnd.randrange(1 << 20)); f.write(bytes([rnd.randrange(256)]))
EOF
}

# An image file wrapped as the one MBR partition (type $3) of disk $1 at
# sector 2048, with $4 spare sectors after it.
mbr_disk() {
    local sectors=$(( $(stat -c %s "$2") / 512 ))
    truncate -s 0 "$1" && truncate -s $(( (2048 + sectors + $4) * 512 )) "$1"
    printf 'label: dos\nstart=2048, size=%d, type=%s\n' "$sectors" "$3" | sfdisk --no-reread -q "$1"
    dd if="$2" of="$1" bs=1M seek=1 conv=notrunc,sparse status=none
}

# FAT32: 10,001 files in the root with their own short names, all with the
# long name "same.txt".
fat32_same_names() {
    rm -rf same-src && mkdir same-src
    for i in $(seq -w 0 10000); do echo "$i" > "same-src/s.$i.txt"; done
    rm -f same-part.img && mkfs.fat -F 32 -s 1 -C same-part.img 65536 >/dev/null
    mcopy -i same-part.img same-src/* ::/
    python3 - same-part.img <<'EOF2'
import struct, sys
f = open(sys.argv[1], 'r+b'); b = f.read(512)
spc = b[13]; res = struct.unpack_from('<H', b, 14)[0]; nf = b[16]; fsz = struct.unpack_from('<I', b, 36)[0]
c = struct.unpack_from('<I', b, 44)[0]; data = res + nf * fsz; cs = spc * 512
f.seek(res * 512); fat = f.read(fsz * 512)
name = 'same.txt'.encode('utf-16-le') + b'\0\0' + b'\xff' * 8
while 2 <= c < 0x0FFFFFF8:
    f.seek((data + (c - 2) * spc) * 512); d = bytearray(f.read(cs))
    for e in range(0, cs, 32):
        if d[e + 11] == 0x0F and d[e] == 0x41:
            d[e + 1:e + 11] = name[0:10]; d[e + 14:e + 26] = name[10:22]; d[e + 28:e + 32] = name[22:26]
    f.seek((data + (c - 2) * spc) * 512); f.write(d)
    c = struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF
EOF2
    mbr_disk "$1" same-part.img c 2048
}

# 3 MiB of ffmpeg's ftyp at every sector, each chain stepping by a "free"
# box into the next one's, and ffmpeg's moov closing them all.
mp4_nested() {
    ffmpeg -hide_banner -loglevel error -f lavfi -i 'nullsrc=s=320x240:r=10,geq=random(1)*255:128:128' \
        -t 1 -c:v mpeg4 -movflags +faststart -y nested.mp4
    python3 - nested.mp4 "$1" <<'EOF2'
import struct, sys
m = open(sys.argv[1], 'rb').read(); boxes = {}; at = 0
while at + 8 <= len(m):
    n = struct.unpack_from('>I', m, at)[0]; boxes[m[at + 4:at + 8]] = m[at:at + n]; at += n
ftyp, moov = boxes[b'ftyp'], boxes[b'moov']
img = bytearray(3 * 2048 * 512 + 2 * 1048576)
for s in range(3 * 2048):
    img[s * 512:s * 512 + len(ftyp)] = ftyp
    img[s * 512 + len(ftyp):s * 512 + len(ftyp) + 8] = struct.pack('>I', 512) + b'free'
at = 3 * 2048 * 512 + len(ftyp); img[at:at + len(moov)] = moov
open(sys.argv[2], 'wb').write(img)
EOF2
}

# Ext (64 MiB, 1 KiB blocks) whose group-1 superblock is copied 16,384
# times, 2 sectors apart, behind the real one.
ext_superblock_copies() {
    rm -rf sb-src && mkdir -p sb-src/docs && echo alpha > sb-src/docs/a.txt
    truncate -s 0 sb-part.img && truncate -s 64M sb-part.img
    mke2fs -q -F -t ext4 -b 1024 -O ^resize_inode -d sb-src sb-part.img
    python3 - sb-part.img <<'EOF2'
import sys
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); sb = f.read(1024)
f.seek((8193 + 2000) * 1024); f.write(sb * 16384)
EOF2
    mbr_disk "$1" sb-part.img 83 40960
}

# The same, each copy with a block count of its own.
ext_superblock_counts() {
    rm -rf sb-src && mkdir -p sb-src/docs && echo alpha > sb-src/docs/a.txt
    truncate -s 0 sb-part.img && truncate -s 64M sb-part.img
    mke2fs -q -F -t ext4 -b 1024 -O ^resize_inode -d sb-src sb-part.img
    python3 - sb-part.img <<'EOF2'
import struct, sys
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); sb = bytearray(f.read(1024))
count = struct.unpack_from('<I', sb, 4)[0]; out = bytearray()
for k in range(1, 16385):
    struct.pack_into('<I', sb, 4, count + k if k % 2 else count - k); out += sb
f.seek((8193 + 2000) * 1024); f.write(out)
EOF2
    mbr_disk "$1" sb-part.img 83 40960
}

# NTFS (64 MiB, 4 KiB clusters) whose record 0 says its $DATA is one run of
# 0x7FFFFFFF clusters, all in use.
ntfs_runs_past_disk() {
    truncate -s 0 runs-part.img && truncate -s 64M runs-part.img
    mkntfs -q -F -f -c 4096 runs-part.img >/dev/null 2>&1
    python3 - runs-part.img <<'EOF2'
import struct, sys
f = open(sys.argv[1], 'r+b'); b = f.read(512); clusters = 0x7FFFFFFF
cb = b[13] * struct.unpack_from('<H', b, 11)[0]; mft = struct.unpack_from('<Q', b, 0x30)[0]
f.seek(mft * cb); r = bytearray(f.read(1024))
a = struct.unpack_from('<H', r, 20)[0]
while struct.unpack_from('<I', r, a)[0] != 0x80:
    a += struct.unpack_from('<I', r, a + 4)[0]
runs = a + struct.unpack_from('<H', r, a + 32)[0]
ll = r[runs] & 15; ol = r[runs] >> 4
lcn = int.from_bytes(r[runs + 1 + ll:runs + 1 + ll + ol], 'little', signed=True)
r[runs:runs + 8] = bytes([0x24]) + struct.pack('<I', clusters) + struct.pack('<h', lcn) + b'\0'
struct.pack_into('<QQQ', r, a + 40, clusters * cb, clusters * cb, clusters * cb)
f.seek(mft * cb); f.write(r)
EOF2
    mbr_disk "$1" runs-part.img 7 2048
}

# FAT32 (40 MiB) as the one partition of a GPT from sgdisk whose 128 entries
# all name it.
gpt_repeated() {
    rm -f gpt-part.img && mkfs.fat -F 32 -s 1 -C gpt-part.img 40960 >/dev/null
    mcopy -i gpt-part.img hello.txt ::/hello.txt
    truncate -s 0 "$1" && truncate -s $(( (2048 + 81920 + 2048) * 512 )) "$1"
    sgdisk -o -n 1:2048:+40M -t 1:0700 "$1" >/dev/null
    dd if=gpt-part.img of="$1" bs=1M seek=1 conv=notrunc,sparse status=none
    python3 - "$1" <<'EOF2'
import struct, sys, zlib
f = open(sys.argv[1], 'r+b'); f.seek(512); h = bytearray(f.read(512))
lba = struct.unpack_from('<Q', h, 72)[0]; n = struct.unpack_from('<I', h, 80)[0]; es = struct.unpack_from('<I', h, 84)[0]
f.seek(lba * 512); arr = f.read(es) * n; f.seek(lba * 512); f.write(arr)
struct.pack_into('<I', h, 88, zlib.crc32(arr)); struct.pack_into('<I', h, 16, 0)
struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:struct.unpack_from('<I', h, 12)[0]])))
f.seek(512); f.write(h)
EOF2
}

# FAT32 (40 MiB) named by a chain of 300 EBRs.
ebr_repeated() {
    rm -f ebr-part.img && mkfs.fat -F 32 -s 1 -C ebr-part.img 40960 >/dev/null
    mcopy -i ebr-part.img hello.txt ::/hello.txt
    mbr_disk "$1" ebr-part.img c 2048
    python3 - "$1" <<'EOF2'
import struct, sys
f = open(sys.argv[1], 'r+b'); mbr = bytearray(f.read(512))
start, size = struct.unpack_from('<II', mbr, 446 + 8); ext = 64
mbr[446:462] = bytes([0, 0, 0, 0, 0x0F, 0, 0, 0]) + struct.pack('<II', ext, start + size - ext)
f.seek(0); f.write(mbr)
for k in range(300):
    e = bytearray(512); e[446 + 4] = 0x0C; struct.pack_into('<II', e, 446 + 8, start - ext - k, size)
    if k + 1 < 300:
        e[462 + 4] = 0x05; struct.pack_into('<II', e, 462 + 8, k + 1, 1)
    e[510:512] = b'\x55\xaa'; f.seek((ext + k) * 512); f.write(e)
EOF2
}

# Ext (16 MiB): a small file whose i_size says 4 TiB, beside one with a hole.
ext_huge_size() {
    rm -rf size-src && mkdir size-src && head -c 10000 /dev/urandom > size-src/big.bin
    { head -c 5000 /dev/urandom; head -c 2097152 /dev/zero; head -c 9000 /dev/urandom; } > size-src/holed.bin
    truncate -s 0 size-part.img && truncate -s 16M size-part.img
    mke2fs -q -F -t ext4 -b 4096 -d size-src size-part.img
    debugfs -w -R 'sif /big.bin size 4398046511104' size-part.img >/dev/null 2>&1
    mbr_disk "$1" size-part.img 83 2048
}

# Ext (8 MiB): the third record of a folder of ten has name length 0.
ext_nameless_entry() {
    rm -rf name-src && mkdir -p name-src/d
    for i in $(seq 0 9); do echo "$i" > "name-src/d/file$i.txt"; done
    truncate -s 0 name-part.img && truncate -s 8M name-part.img
    mke2fs -q -F -t ext4 -b 4096 -O ^dir_index -d name-src name-part.img
    local block
    block=$(debugfs -R 'blocks /d' name-part.img 2>/dev/null | awk '{print $1}')
    python3 - name-part.img "$block" <<'EOF2'
import struct, sys
f = open(sys.argv[1], 'r+b'); at = int(sys.argv[2]) * 4096; f.seek(at); b = bytearray(f.read(4096))
pos = 0
for k in range(2):
    pos += struct.unpack_from('<H', b, pos + 4)[0]
b[pos + 6] = 0; f.seek(at); f.write(b)
EOF2
    mbr_disk "$1" name-part.img 83 2048
}

# Ext (16 MiB): a chain of 2,000 folders with a file at the bottom, made by
# debugfs (mke2fs -d fails on a chain this deep).
ext_deep_chain() {
    rm -rf deep-src && mkdir deep-src && echo top > deep-src/top.txt
    truncate -s 0 deep-part.img && truncate -s 16M deep-part.img
    mke2fs -q -F -t ext4 -b 4096 -d deep-src deep-part.img
    { for _ in $(seq 2000); do echo 'mkdir d'; echo 'cd d'; done; echo 'write hello.txt f.txt'; } > deep.cmd
    debugfs -w -f deep.cmd deep-part.img >/dev/null 2>&1
    mbr_disk "$1" deep-part.img 83 2048
}

# ---- sources for truncation and flips ---------------------------------------

xz -dc "$FIXTURES/ntfs/ntfs4k.img.xz" > ntfs-source.img
truncate -s 0 fat-source.img && truncate -s 64M fat-source.img
mkfs.fat -F 32 -s 1 -h 0 fat-source.img >/dev/null
echo hello > hello.txt
MTOOLS_SKIP_CHECK=1 mcopy -i fat-source.img hello.txt ::/hello.txt

fat32_heap_chain fat32-heap-chain.img
ntfs_huge ntfs-mft-16m-clusters.img 0x01000000
ntfs_huge ntfs-mft-f80000-clusters.img 0x00F80000
exfat_length exfat-length-2p63.img 0x8000000000000000
exfat_length exfat-length-max.img 0xFFFFFFFFFFFFFFFF
ldm_many ldm-8189-partitions.img
truncated ntfs-truncated.img 1048576 ntfs-source.img
truncated fat32-truncated.img 2097152 fat-source.img
for seed in 1 2 3; do
    flipped "ntfs-flipped-$seed.img" $((seed * 200)) ntfs-source.img
    flipped "fat32-flipped-$seed.img" $((seed * 200)) fat-source.img
done
fat32_same_names fat32-same-names.img
mp4_nested mp4-nested-starts.img
ext_superblock_copies ext-superblock-copies.img
ext_superblock_counts ext-superblock-counts.img
ntfs_runs_past_disk ntfs-runs-past-disk.img
gpt_repeated gpt-128-same-entries.img
ebr_repeated ebr-300-same-entries.img
ext_huge_size ext-size-4tib.img
ext_nameless_entry ext-nameless-entry.img
ext_deep_chain ext-2000-deep.img

# ---- the runs -----------------------------------------------------------------

status=0
printf '%-30s %5s %8s %9s  %s\n' variant exit seconds 'peak MiB' verdict
for image in fat32-heap-chain.img ntfs-mft-16m-clusters.img ntfs-mft-f80000-clusters.img \
             exfat-length-2p63.img exfat-length-max.img ldm-8189-partitions.img \
             ntfs-truncated.img fat32-truncated.img ntfs-flipped-*.img fat32-flipped-*.img; do
    set +e
    /usr/bin/time -f '%e %M' -o time.txt "$BENCH" tree "$image" --list --timeout 30 \
        --run-timeout "$RUN_TIMEOUT" > "${image%.img}.out" 2> "${image%.img}.err"
    code=$?
    set -e
    read -r seconds kib < <(tail -n 1 time.txt)
    mib=$((kib / 1024))
    verdict=ok
    if [[ $code -ne 0 && $code -ne 3 && $code -ne 4 ]] || (( mib >= 1024 )); then
        verdict=FAIL
        status=1
    fi
    printf '%-30s %5s %8s %9s  %s\n' "${image%.img}" "$code" "$seconds" "$mib" "$verdict"
done

# ---- part two: every road through the bent disks ----------------------------

# One run of "$@" under its bound; the bytes it wrote are those below out/.
run_bounded() {
    local label=$1 image=$2
    shift 2
    rm -rf out && mkdir out
    set +e
    /usr/bin/time -f '%e %M' -o time.txt timeout -k 5 "$((RUN_TIMEOUT + 30))" "$BENCH" "$@" \
        > "$label.out" 2> "$label.err"
    code=$?
    set -e
    read -r seconds kib < <(tail -n 1 time.txt)
    mib=$((kib / 1024))
    written=$(du -s -B1 out | cut -f1)
    bound=$(( 2 * $(stat -c %s "$image") + (16 << 20) ))
    verdict=ok
    if [[ $code -ne 0 && $code -ne 3 && $code -ne 4 ]] || (( mib >= 1024 )) || (( written > bound )); then
        verdict=FAIL
        status=1
    fi
    printf '%-30s %-12s %5s %8s %9s %11s  %s\n' "${image%.img}" "${label##*.}" "$code" "$seconds" "$mib" \
        "$((written >> 20))" "$verdict"
}

echo
printf '%-30s %-12s %5s %8s %9s %11s  %s\n' variant command exit seconds 'peak MiB' 'written MiB' verdict
for image in fat32-same-names.img mp4-nested-starts.img ext-superblock-copies.img ext-superblock-counts.img \
             ntfs-runs-past-disk.img gpt-128-same-entries.img ebr-300-same-entries.img ext-size-4tib.img \
             ext-nameless-entry.img ext-2000-deep.img ntfs-truncated.img fat32-truncated.img; do
    base=${image%.img}
    run_bounded "$base.scan" "$image" scan "$image" --list --timeout "$RUN_TIMEOUT"
    run_bounded "$base.search" "$image" search "$image" --list --timeout "$RUN_TIMEOUT"
    run_bounded "$base.copy" "$image" copy "$image" out --timeout "$RUN_TIMEOUT"
    run_bounded "$base.copy-carve" "$image" copy "$image" out --carve --timeout "$RUN_TIMEOUT"
    run_bounded "$base.via-record" "$image" tree "$image" --list --via-record --timeout 30 \
        --run-timeout "$RUN_TIMEOUT"
done
# The full scan's copy of the disks whose volumes it once placed many times
# or whose runs it once wrote past the disk's end.
for image in ext-superblock-counts.img ntfs-runs-past-disk.img; do
    run_bounded "${image%.img}.copy-full" "$image" copy "$image" out --full --timeout "$RUN_TIMEOUT"
done
exit $status
