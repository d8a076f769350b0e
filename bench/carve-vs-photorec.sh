#!/usr/bin/env bash
# Compares `recovery_bench carve` with PhotoRec (black box) on one raw image.
#   bench/carve-vs-photorec.sh BUILD IMAGE     compare on IMAGE
#   bench/carve-vs-photorec.sh BUILD --make DIR   first build DIR/carve.img: files made by the
#       real tools (cjpeg, ps2pdf, tar cJf, 7z, zip, ffmpeg) at sector boundaries over noise
# For every file PhotoRec recovers, prints whether a carved range has the same
# SHA-256, then the counts.
set -euo pipefail
BUILD=$1
shift
if [ "$1" = "--make" ]; then
  DIR=$2; mkdir -p "$DIR/src"; cd "$DIR/src"
  head -c $((640*480*3)) /dev/urandom > n.raw
  { printf 'P6\n640 480\n255\n'; cat n.raw; } > a.ppm
  cjpeg -quality 90 -outfile a.jpg a.ppm
  cjpeg -progressive -outfile b.jpg a.ppm
  printf '%%!PS\n/Courier findfont 9 scalefont setfont\n1 1 20 { pop 1 1 80 { /y exch def 40 800 y 9 mul sub moveto rand 20 string cvs show } for showpage } for\n' > a.ps
  ps2pdf a.ps a.pdf
  mkdir -p d && head -c 50000 /dev/urandom > d/n.bin && seq 1 3000 > d/t.txt
  tar cJf a.tar.xz d && 7z a -bd -y a.7z d >/dev/null && zip -q -r a.zip d
  ffmpeg -hide_banner -loglevel error -f lavfi -i "nullsrc=s=320x240:r=10,geq=random(1)*255:128:128" -t 1 -c:v mpeg4 -y a.mp4
  ffmpeg -hide_banner -loglevel error -f lavfi -i "nullsrc=s=320x240:r=10,geq=random(1)*255:128:128" -t 1 -c:v mpeg4 -movflags +faststart -y b.mp4
  IMG="$DIR/carve.img"
  head -c $((16*1024*1024)) /dev/urandom > "$IMG"
  at=7
  for f in a.jpg b.jpg a.pdf a.tar.xz a.7z a.zip a.mp4 b.mp4; do
    dd if="$f" of="$IMG" bs=512 seek=$at conv=notrunc status=none
    at=$(( at + ($(stat -c %s "$f") + 511) / 512 + 3 ))
  done
  echo "$IMG"
  exit 0
fi
IMAGE=$(realpath "$1")
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
"$BUILD/bench/recovery_bench" carve "$IMAGE" > "$OUT/carved.tsv"
while IFS=$'\t' read -r _ type start size; do
  echo "$(tail -c +$((start + 1)) "$IMAGE" | head -c "$size" | sha256sum | cut -d' ' -f1) $type $start $size"
done < "$OUT/carved.tsv" > "$OUT/carved.sha"
(cd "$OUT" && photorec /log /d "$OUT/pr" /cmd "$IMAGE" partition_none,options,paranoid,fileopt,everything,enable,search > /dev/null 2>&1) || true
found=0; missed=0
for f in "$OUT"/pr*/*; do
  [ -f "$f" ] || continue
  case "$f" in *report.xml) continue;; esac
  sha=$(sha256sum "$f" | cut -d' ' -f1)
  if grep -q "^$sha " "$OUT/carved.sha"; then
    found=$((found + 1)); echo "same   $(basename "$f") $(stat -c %s "$f")"
  else
    missed=$((missed + 1)); echo "differ $(basename "$f") $(stat -c %s "$f")"
  fi
done
echo "photorec files: $((found + missed)), carved with the same bytes: $found, not: $missed; carved files: $(wc -l < "$OUT/carved.tsv")"
