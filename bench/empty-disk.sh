#!/usr/bin/env bash
# Makes an MBR disk image whose one partition (64 MiB at sector 2048) holds a
# freshly made, empty file system of the kind named: the "empty program" the
# other figures are measured against.
#
# usage: bench/empty-disk.sh ntfs|fat32|exfat|ext4 OUT_IMAGE
set -euo pipefail
kind="${1:?usage: empty-disk.sh ntfs|fat32|exfat|ext4 OUT_IMAGE}"
disk="${2:?usage: empty-disk.sh ntfs|fat32|exfat|ext4 OUT_IMAGE}"
sectors=$((64 * 2048))
part="$(mktemp "${TMPDIR:-/tmp}/empty-part.XXXXXX")"
trap 'rm -f "$part"' EXIT
rm -f "$disk"
truncate -s $((sectors * 512)) "$part"
case "$kind" in
  ntfs) mkntfs -F -q -f -p 2048 "$part" >/dev/null 2>&1; type=7 ;;
  fat32) mkfs.fat -F 32 -h 2048 "$part" >/dev/null; type=c ;;
  exfat) mkfs.exfat "$part" >/dev/null; type=7 ;;
  ext4) mke2fs -q -F -t ext4 "$part"; type=83 ;;
  *) echo "unknown kind: $kind" >&2; exit 2 ;;
esac
truncate -s $(( (2048 + sectors + 2048) * 512 )) "$disk"
printf 'label: dos\nstart=2048, size=%d, type=%s\n' "$sectors" "$type" | sfdisk -q --no-reread "$disk"
dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc,sparse status=none
