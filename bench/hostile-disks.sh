#!/usr/bin/env bash
# Damaged variants of small images made by the real tools, each run through
# `recovery_bench tree IMAGE --list`: one row per variant with the exit
# status, the seconds and the peak memory. Every run must end with 0, 3 or 4
# and stay below 1 GiB; a row that does not is marked FAIL and the script
# exits 1. Needs mkfs.fat, mkntfs, mkfs.exfat, sfdisk, python3, xz and
# /usr/bin/time (scripts/deps.sh). About a minute.
#   bench/hostile-disks.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/hostile-disks.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
HERE=$(cd "$(dirname "$0")" && pwd)
FIXTURES=$HERE/../tests/fixtures
RUN_TIMEOUT=${RUN_TIMEOUT:-60}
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
exit $status
