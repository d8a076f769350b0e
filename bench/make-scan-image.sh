#!/usr/bin/env bash
# Builds (or reuses) DIR/scan.img, the 4 GiB image of the full-scan figures,
# written out in full (no holes):
#   - at sector 0 the wiped-table GPT disk of the full-scan tests
#     (tests/fixtures/full-scan/make-disk.sh: NTFS, FAT32, exFAT, Ext4, Ext3);
#   - 16 copies of the carving image of carve-vs-photorec.sh --make (files made
#     by cjpeg, ps2pdf, tar, 7z, zip and ffmpeg over noise), 16 MiB each;
#   - three 256 MiB stretches of noise: with the copies, a quarter of the image;
#   - zeros elsewhere.
# Prints the image's path.
#
# usage: bench/make-scan-image.sh DIR
set -euo pipefail
DIR=$(realpath -m "${1:?usage: make-scan-image.sh DIR}")
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$DIR"
img="$DIR/scan.img"
mib=$((1024 * 1024))
if [ ! -f "$DIR/scan.complete" ]; then
    bash "$here/../tests/fixtures/full-scan/make-disk.sh" "$DIR/disk"
    [ -f "$DIR/carve/carve.img" ] || "$here/carve-vs-photorec.sh" - --make "$DIR/carve" >/dev/null
    rm -f "$img"
    dd if=/dev/zero of="$img" bs=1M count=4096 status=none
    put() {  # file MiB-offset
        dd if="$1" of="$img" bs=1M seek="$2" conv=notrunc status=none
    }
    noise() {  # MiB-offset MiB seed
        (set +o pipefail
         openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$3" </dev/zero 2>/dev/null \
             | head -c $(($2 * mib)) | dd of="$img" bs=1M seek="$1" conv=notrunc iflag=fullblock status=none)
    }
    put "$DIR/disk/wiped.img" 0
    for k in $(seq 0 15); do put "$DIR/carve/carve.img" $((512 + 64 * k)); done
    noise 1536 256 a
    noise 2304 256 b
    noise 3328 256 c
    touch "$DIR/scan.complete"
fi
echo "$img"
