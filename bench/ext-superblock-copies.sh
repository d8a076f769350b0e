#!/usr/bin/env bash
# Ext superblock copies bent to look like volumes of their own, against the
# full scan: a 64 MiB ext4 over the whole disk (1 KiB blocks, 8 files), plain
# and with 4,096 or 16,384 copies of its group-1 superblock from 25 MiB on,
# one a KiB, each with 8 blocks a group and a block count of its own, and
# with the volume's UUID or a random one of its own; as many copies of a one-group
# ext3's primary superblock there, each with a random UUID and a count of its
# own; and a one-group ext3 (8 MiB, 1 KiB blocks) whose primary superblock is
# gone and whose journal holds a copy of it (debugfs's journal writer). One
# row per disk: the volumes `recovery_bench scan` lists, its seconds and peak
# memory, the KiB `copy --full` wrote (du) and the first volume listed.
# Needs mke2fs, debugfs, python3, du and /usr/bin/time.
#   bench/ext-superblock-copies.sh BUILD [DIR]
set -euo pipefail

BUILD=${1:?usage: bench/ext-superblock-copies.sh BUILD [DIR]}
DIR=${2:-$(mktemp -d)}
BENCH=$(realpath "$BUILD")/bench/recovery_bench
RUN_TIMEOUT=${RUN_TIMEOUT:-120}
mkdir -p "$DIR"
cd "$DIR"

plain() {
    rm -rf src && mkdir -p src/docs
    for i in 1 2 3 4 5 6; do head -c $((i * 3000)) /dev/zero | tr '\0' "$i" > "src/docs/f$i.txt"; done
    echo alpha > src/a.txt && echo beta > src/b.txt
    truncate -s 0 "$1" && truncate -s 64M "$1"
    mke2fs -q -F -t ext4 -b 1024 -d src "$1"
}

# plain, then COPIES ($2) copies of the group-1 superblock; $3: "own" gives
# each a random UUID, "same" keeps the volume's.
copies() {
    plain "$1"
    python3 - "$1" "$2" "$3" <<'EOF2'
import os, struct, sys
f = open(sys.argv[1], 'r+b'); f.seek(8193 * 1024); sb = bytearray(f.read(1024))
assert sb[56:58] == b'\x53\xef' and struct.unpack_from('<H', sb, 90)[0] == 1
count = struct.unpack_from('<I', sb, 4)[0]
struct.pack_into('<II', sb, 32, 8, 8)
out = bytearray()
for k in range(1, int(sys.argv[2]) + 1):
    struct.pack_into('<I', sb, 4, count - k)
    if sys.argv[3] == 'own':
        sb[0x68:0x78] = os.urandom(16)
    out += sb
f.seek(25 << 20); f.write(out)
EOF2
}

# plain, then COPIES ($2) copies of a one-group ext3's primary superblock
# (8 MiB, 1 KiB blocks), each with a random UUID and a block count of its own.
one_group_copies() {
    plain "$1"
    truncate -s 0 one.img && truncate -s 8M one.img
    mke2fs -q -F -t ext3 -b 1024 one.img
    python3 - "$1" "$2" one.img <<'EOF2'
import os, struct, sys
g = open(sys.argv[3], 'rb'); g.seek(1024); sb = bytearray(g.read(1024))
assert struct.unpack_from('<H', sb, 90)[0] == 0
count = struct.unpack_from('<I', sb, 4)[0]
out = bytearray()
for k in range(1, int(sys.argv[2]) + 1):
    struct.pack_into('<I', sb, 4, count - 1 - k % 4096)
    sb[0x68:0x78] = os.urandom(16)
    out += sb
f = open(sys.argv[1], 'r+b'); f.seek(25 << 20); f.write(out)
EOF2
}

journal_copy() {
    rm -rf src && mkdir -p src/docs && echo alpha > src/a.txt && head -c 5000 /dev/zero > src/docs/b.bin
    truncate -s 0 "$1" && truncate -s 8M "$1"
    mke2fs -q -F -t ext3 -b 1024 -d src "$1"
    dd if="$1" of=sb.bin bs=1024 skip=1 count=1 status=none
    printf 'jo\njw -b 1 sb.bin\njc\n' | debugfs -w "$1" >/dev/null 2>&1
    dd if=/dev/zero of="$1" bs=1024 seek=1 count=1 conv=notrunc status=none
}

plain ext-plain.img
copies ext-uuid-own-4096.img 4096 own
copies ext-uuid-own-16384.img 16384 own
copies ext-uuid-same-16384.img 16384 same
one_group_copies ext-one-group-16384.img 16384
journal_copy ext3-journal-copy.img

printf '%-24s %8s %8s %9s %9s  %s\n' disk volumes seconds 'peak MiB' 'full KiB' 'first volume'
for image in ext-plain.img ext-uuid-own-4096.img ext-uuid-own-16384.img ext-uuid-same-16384.img \
             ext-one-group-16384.img ext3-journal-copy.img; do
    set +e
    /usr/bin/time -f '%e %M' -o time.txt timeout -k 5 "$((RUN_TIMEOUT + 30))" "$BENCH" scan "$image" \
        --timeout "$RUN_TIMEOUT" > scan.out 2> scan.err
    set -e
    read -r seconds kib < <(tail -n 1 time.txt)
    volumes=$(grep -c '^found' scan.out || true)
    rm -rf out && mkdir out
    set +e
    timeout -k 5 "$((RUN_TIMEOUT + 30))" "$BENCH" copy "$image" out --full --timeout "$RUN_TIMEOUT" \
        > copy.out 2> copy.err
    set -e
    written=$(du -s -B1 out | cut -f1)
    first=$(grep -m 1 '^found' scan.out | cut -f 2- | tr '\t' ' ' || true)
    printf '%-24s %8s %8s %9s %9s  %s\n' "${image%.img}" "$volumes" "$seconds" "$((kib / 1024))" \
        "$((written >> 10))" "${first:--}"
done
