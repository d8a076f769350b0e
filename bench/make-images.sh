#!/usr/bin/env bash
# Builds the benchmark disk images with the real file-system tools:
#   ntfs.img   NTFS,  >= 100,000 files in nested folders, some deleted (ntfs-3g)
#   fat32.img  FAT32, >= 20,000 files, some deleted (mtools)
#   exfat.img  exFAT, >= 20,000 files, some deleted (exfat-fuse on a loop device)
#   ext4.img   ext4,  >= 100,000 files (mke2fs -d), some deleted (debugfs)
#   ext3.img   ext3,  the same files as ext4.img (mke2fs -t ext3 -d; asked by name only)
#   ntfscopy.img NTFS, 1 GiB of files of 1 to 16 MiB for the copy benchmark (ntfs-3g)
#   fat32copy.img FAT32 (4 KiB clusters, mcopy) and ext4copy.img (mke2fs -d):
#                the same 1 GiB of files
# Each is a disk image with an MBR and one partition at sector 2048, so
# `recovery_bench tree` enumerates it as a real disk. Beside each image,
# <name>.manifest.tsv lists what went in: path, size, deleted (0/1).
# Needs root (FUSE mounts, a loop device). Not run by CI.
#
# usage: [FILES=N] bench/make-images.sh DIR [ntfs|fat32|exfat|ext4 ...]
# FILES sets the file count of every image (default 106,000 for NTFS and ext4,
# 22,000 for FAT32 and exFAT); the partitions grow with it (8 KiB a file).
set -euo pipefail

out="${1:?usage: make-images.sh DIR [ntfs fat32 exfat ext4]}"
shift
which=("$@")
[ ${#which[@]} -gt 0 ] || which=(ntfs fat32 exfat ext4)
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d "$out/.work.XXXXXX")"
mnt="$work/mnt"
mkdir -p "$mnt"
loop=""
cleanup() {
  if mountpoint -q "$mnt"; then fusermount -u "$mnt" 2>/dev/null || umount "$mnt"; fi
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export MTOOLS_SKIP_CHECK=1
START=2048
FILES="${FILES:-}"
# files DEFAULT -> the file count of an image
files() { echo "${FILES:-$1}"; }
# sectors DEFAULT_MIB -> partition sectors: DEFAULT_MIB, or more when FILES needs it
sectors() {
  local mib="$1" need=0
  [ -n "$FILES" ] && need=$(( FILES * 8 / 1024 + 256 ))
  [ "$need" -gt "$mib" ] && mib=$need
  echo $(( mib * 2048 ))
}

# gen.py ROOT MANIFEST FILES PER_DIR SEED [delete-fraction]
# Writes FILES files under ROOT in folders of PER_DIR files, nested three
# levels (top/sub/leaf), sizes 0..12 KiB, a few names outside ASCII. Prints
# nothing; the manifest gets "path<TAB>size<TAB>0" per file and folder.
cat > "$work/gen.py" <<'EOF'
import os, random, sys
root, manifest, files, per_dir, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(seed)
names = ["报告", "照片", "données", "notes", "data", "log"]
exts = [".txt", ".bin", ".jpg", ".doc", ".dat"]
rows = []
dirs = (files + per_dir - 1) // per_dir
made = 0
for d in range(dirs):
    top, sub, leaf = d // 100, (d // 10) % 10, d % 10
    rel = "d%02d/s%d/leaf%d" % (top, sub, leaf)
    for i, part in enumerate(rel.split("/")):
        p = "/".join(rel.split("/")[: i + 1])
        if not os.path.isdir(os.path.join(root, p)):
            os.mkdir(os.path.join(root, p))
            rows.append((p, 0))
    for f in range(min(per_dir, files - made)):
        name = "%s_%05d%s" % (names[rng.randrange(len(names))], made, exts[rng.randrange(len(exts))])
        size = rng.choice([0, 1, 100, 700, 1500, 4096, 5000, 12000])
        path = os.path.join(root, rel, name)
        with open(path, "wb") as fh:
            if size:
                fh.write(bytes([made % 251]) * size)
        rows.append((rel + "/" + name, size))
        made += 1
with open(manifest, "w") as m:
    for p, s in rows:
        m.write("%s\t%d\t0\n" % (p, s))
EOF

# delete.py MANIFEST EVERY -> prints the paths of every EVERY-th file and marks them deleted
cat > "$work/delete.py" <<'EOF'
import sys
manifest, every = sys.argv[1], int(sys.argv[2])
rows = [l.rstrip("\n").split("\t") for l in open(manifest, encoding="utf-8")]
n = 0
with open(manifest, "w", encoding="utf-8") as m:
    for p, s, d in rows:
        is_file = "." in p.rsplit("/", 1)[-1]
        if is_file:
            n += 1
            if n % every == 0:
                d = "1"
                print(p)
        m.write("%s\t%s\t%s\n" % (p, s, d))
EOF

# wrap PART_IMAGE SECTORS TYPE DISK_IMAGE: an MBR disk with the partition at 2048.
wrap() {
  local part="$1" sectors="$2" type="$3" disk="$4"
  rm -f "$disk"
  truncate -s $(( (START + sectors + 2048) * 512 )) "$disk"
  printf 'label: dos\nstart=%d, size=%d, type=%s\n' "$START" "$sectors" "$type" | sfdisk -q --no-reread "$disk"
  dd if="$part" of="$disk" bs=1M seek=$((START / 2048)) conv=notrunc,sparse status=none
  rm -f "$part"
}

count() { awk -F'\t' -v d="$2" '$3==d && $1 ~ /\.[a-z]+$/' "$1" | wc -l; }

make_ntfs() {
  local part="$work/ntfs.part" sectors; sectors=$(sectors 1536)
  truncate -s $((sectors * 512)) "$part"
  mkntfs -F -q -f -c 4096 -p "$START" -L "bench" "$part" >/dev/null 2>&1
  ntfs-3g -o noatime "$part" "$mnt"
  python3 "$work/gen.py" "$mnt" "$out/ntfs.manifest.tsv" "$(files 106000)" 500 11
  python3 "$work/delete.py" "$out/ntfs.manifest.tsv" 20 | while IFS= read -r p; do rm -- "$mnt/$p"; done
  sync
  fusermount -u "$mnt"
  wrap "$part" "$sectors" 7 "$out/ntfs.img"
}

# gen-copy.py ROOT MANIFEST: 1 GiB of random files of 1 to 16 MiB in 16
# folders (the same bytes every time), for the copy benchmark.
cat > "$work/gen-copy.py" <<'EOF'
import os, random, sys
root, manifest = sys.argv[1], sys.argv[2]
rng = random.Random(21)
rows, total, n = [], 0, 0
while total < 1 << 30:
    rel = "d%02d/f%04d.bin" % (n % 16, n)
    os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
    size = min(rng.randrange(1 << 20, 16 << 20), (1 << 30) - total)
    with open(os.path.join(root, rel), "wb") as f:
        f.write(rng.randbytes(size))
    rows.append((rel, size))
    total += size
    n += 1
with open(manifest, "w") as m:
    for p, s in rows:
        m.write("%s\t%d\t0\n" % (p, s))
EOF

make_ntfscopy() {
  local part="$work/ntfscopy.part" sectors=$((1400 * 2048))
  truncate -s $((sectors * 512)) "$part"
  mkntfs -F -q -f -c 4096 -p "$START" -L "copy" "$part" >/dev/null 2>&1
  ntfs-3g -o noatime "$part" "$mnt"
  python3 "$work/gen-copy.py" "$mnt" "$out/ntfscopy.manifest.tsv"
  sync
  fusermount -u "$mnt"
  wrap "$part" "$sectors" 7 "$out/ntfscopy.img"
}

make_fat32copy() {
  local part="$work/fat32copy.part" sectors=$((1400 * 2048)) src="$work/fat32copy.src"
  mkdir -p "$src"
  python3 "$work/gen-copy.py" "$src" "$out/fat32copy.manifest.tsv"
  truncate -s $((sectors * 512)) "$part"
  mkfs.fat -F 32 -s 8 -h "$START" -n COPY "$part" >/dev/null
  mcopy -s -Q -i "$part" "$src"/* ::/
  rm -rf "$src"
  wrap "$part" "$sectors" c "$out/fat32copy.img"
}

make_ext4copy() {
  local part="$work/ext4copy.part" sectors=$((1400 * 2048)) src="$work/ext4copy.src"
  mkdir -p "$src"
  python3 "$work/gen-copy.py" "$src" "$out/ext4copy.manifest.tsv"
  truncate -s $((sectors * 512)) "$part"
  mke2fs -q -F -t ext4 -d "$src" "$part"
  rm -rf "$src"
  wrap "$part" "$sectors" 83 "$out/ext4copy.img"
}

make_fat32() {
  local part="$work/fat32.part" sectors; sectors=$(sectors 512)
  truncate -s $((sectors * 512)) "$part"
  mkfs.fat -F 32 -s 8 -h "$START" -n BENCH "$part" >/dev/null
  local src="$work/fat32.src"
  mkdir -p "$src"
  python3 "$work/gen.py" "$src" "$out/fat32.manifest.tsv" "$(files 22000)" 250 12
  mcopy -s -Q -i "$part" "$src"/* ::/
  python3 "$work/delete.py" "$out/fat32.manifest.tsv" 20 | sed 's|^|::/|' | xargs -d '\n' -n 200 mdel -i "$part"
  rm -rf "$src"
  wrap "$part" "$sectors" c "$out/fat32.img"
}

make_exfat() {
  local part="$work/exfat.part" sectors; sectors=$(sectors 512)
  truncate -s $((sectors * 512)) "$part"
  loop="$(losetup -f --show "$part")"
  mkfs.exfat -c 4K -L bench "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt"
  python3 "$work/gen.py" "$mnt" "$out/exfat.manifest.tsv" "$(files 22000)" 250 13
  python3 "$work/delete.py" "$out/exfat.manifest.tsv" 20 | while IFS= read -r p; do rm -- "$mnt/$p"; done
  sync
  fusermount -u "$mnt" 2>/dev/null || umount "$mnt"
  losetup -d "$loop"
  loop=""
  wrap "$part" "$sectors" 7 "$out/exfat.img"
}

make_ext4() {
  local part="$work/ext4.part" sectors; sectors=$(sectors 1024)
  local src="$work/ext4.src"
  mkdir -p "$src"
  python3 "$work/gen.py" "$src" "$out/ext4.manifest.tsv" "$(files 106000)" 500 14
  truncate -s $((sectors * 512)) "$part"
  mke2fs -q -F -t ext4 -N $(( $(files 106000) * 4 / 3 + 4000 )) -d "$src" "$part"
  python3 "$work/delete.py" "$out/ext4.manifest.tsv" 20 | sed 's|^|rm /|' > "$work/ext4.rm"
  debugfs -w -f "$work/ext4.rm" "$part" >/dev/null 2>&1
  rm -rf "$src"
  wrap "$part" "$sectors" 83 "$out/ext4.img"
}

# The same tree as ext4 (the same seed and count), made as ext3: no extents,
# block maps instead.
make_ext3() {
  local part="$work/ext3.part" sectors; sectors=$(sectors 1024)
  local src="$work/ext3.src"
  mkdir -p "$src"
  python3 "$work/gen.py" "$src" "$out/ext3.manifest.tsv" "$(files 106000)" 500 14
  truncate -s $((sectors * 512)) "$part"
  mke2fs -q -F -t ext3 -N $(( $(files 106000) * 4 / 3 + 4000 )) -d "$src" "$part"
  python3 "$work/delete.py" "$out/ext3.manifest.tsv" 20 | sed 's|^|rm /|' > "$work/ext3.rm"
  debugfs -w -f "$work/ext3.rm" "$part" >/dev/null 2>&1
  rm -rf "$src"
  wrap "$part" "$sectors" 83 "$out/ext3.img"
}

for fs in "${which[@]}"; do
  t0=$(date +%s)
  "make_$fs"
  echo "$fs.img: $(count "$out/$fs.manifest.tsv" 0) live files, $(count "$out/$fs.manifest.tsv" 1) deleted, $(( $(date +%s) - t0 )) s"
done
