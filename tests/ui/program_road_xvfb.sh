#!/usr/bin/env bash
# A road in the real window on a fresh X server, driven through the
# accessibility tree, ending in a copy with nothing ticked; then what came
# out is compared with what went in and the disk image is checked unwritten.
#   fast    choose the FAT32 partition of a small disk, fast scan, expand
#           the folder, copy;
#   search  double-click a disk whose table lost its NTFS partition, wait for
#           the partition search, expand the found partition, copy;
#   record  choose the Ext4 partition of a disk with files in folders, fast
#           scan, open the folders (the status line ends with each one's own
#           text), save the result as a record under the name the record
#           dialog offers, close through the title bar, start again, find
#           the record listed in the open dialog, open it, see the same rows,
#           copy;
#   full    a full scan of a disk whose table was wiped through the scan-range
#           window, copy: the FAT32 partition's files and the files found by
#           type come out, the latter under the names the tree showed; a
#           press on the save path opens the save folder, the stop button is
#           off, and 上一页 and 下 一 页 show each page's own step text;
#   folders choose the NTFS partition of the ntfs-tree fixture, fast scan,
#           open its 2,100-file folder and a small one: the status line ends
#           with each folder's own text (no copy).
#
# usage: program_road_xvfb.sh PROGRAM PICTURE_PREFIX [fast|search|full|record|folders]
#   PROGRAM         the built program
#   PICTURE_PREFIX  each step's picture goes to PREFIX-NN-step.png
#   road            fast (the default), search, full, record or folders
# exit: 0 passed, 1 failed, 77 skipped (a tool is missing, or the program
#       never registered on the accessibility desktop)
set -euo pipefail

program=$1
prefix=$2
road=${3:-fast}
case "$road" in
  fast) disk_tools="sfdisk mkfs.fat mmd mcopy mdel" ;;
  search) disk_tools="sfdisk mkntfs ntfscp" ;;
  full) disk_tools="sfdisk mkfs.fat mmd mcopy mke2fs cjpeg ps2pdf zip" ;;
  record) disk_tools="sfdisk mke2fs debugfs iconv" ;;
  folders) disk_tools="xz" ;;
  *) echo "unknown road $road"; exit 1 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

for tool in xvfb-run dbus-launch xdotool import sha256sum timeout $disk_tools; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool"
    exit 77
  fi
done
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "missing python3-pyatspi"
  exit 77
fi
if [ ! -x /usr/libexec/at-spi-bus-launcher ] && ! command -v at-spi-bus-launcher >/dev/null 2>&1; then
  echo "missing at-spi2-core"
  exit 77
fi

work=$(mktemp -d)
runtime=$work/runtime
bus_pid=""
stop_session() {
  # The session bus and what it started for us: the accessibility bus and
  # its registry carry our private runtime folder in their environment.
  if [ -n "$bus_pid" ]; then kill "$bus_pid" 2>/dev/null || true; fi
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}; pid=${pid%/environ}
    if { tr "\0" "\n" <"$environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$runtime"; then
      kill "$pid" 2>/dev/null || true
    fi
  done
}
cleanup() {
  stop_session
  rm -rf "$work"
}
trap cleanup EXIT

image=$work/disk.img
mkdir "$work/in"

# One FAT32 partition holding a folder of three files; one is deleted after.
make_fast_disk() {
  truncate -s 80M "$image"
  printf 'label: dos\n2048,131072,c\n' | sfdisk -q "$image"
  mkfs.fat -F 32 -s 1 -n ROADTEST --offset 2048 "$image" 65536 >/dev/null 2>&1
  head -c 5000 /dev/urandom >"$work/in/ALPHA.TXT"
  head -c 70000 /dev/urandom >"$work/in/BETA.BIN"
  head -c 300000 /dev/urandom >"$work/in/GAMMA.DAT"
  export MTOOLS_SKIP_CHECK=1
  local part="$image@@1M"
  mmd -i "$part" ::/DOCS
  mcopy -i "$part" "$work/in/ALPHA.TXT" "$work/in/BETA.BIN" "$work/in/GAMMA.DAT" ::/DOCS/
  mdel -i "$part" ::/DOCS/GAMMA.DAT
}

# A sparse 100 MiB disk with one 40 MiB NTFS partition of three files, made
# apart and put in place; then the MBR's entry for it is wiped, so only the
# search finds it. The search probes every 20,480 sectors: the partition is
# placed so that the second probe meets record 50 of its MFT (mkntfs -c 4096
# puts the MFT at cluster 4, 32 sectors in).
make_search_disk() {
  local sectors=81920 start=$((2 * 20480 - 32 - 100))
  local volume=$work/ntfs.img
  truncate -s $((sectors * 512)) "$volume"
  mkntfs -F -q -f -c 4096 -p "$start" -H 255 -S 63 -L 丢失的分区 "$volume" >/dev/null 2>&1
  head -c 6000 /dev/urandom >"$work/in/alpha.txt"
  head -c 90000 /dev/urandom >"$work/in/beta.bin"
  head -c 400000 /dev/urandom >"$work/in/gamma.dat"
  local name
  for name in alpha.txt beta.bin gamma.dat; do
    ntfscp -q -f "$volume" "$work/in/$name" "/$name" >/dev/null
  done
  truncate -s 100M "$image"
  printf 'label: dos\nstart=%s, size=%s, type=7\n' "$start" "$sectors" | sfdisk -q "$image"
  dd if="$volume" of="$image" bs=1M seek=$((start * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f "$volume"
  # The first partition entry: 16 bytes at 446.
  dd if=/dev/zero of="$image" bs=1 seek=446 count=16 conv=notrunc status=none
}

# A sparse 80 MiB disk with one 32 MiB Ext4 partition (two block groups)
# made apart from a tree of folders by mke2fs -d; a fourth file is written
# into a folder and deleted through debugfs, then the volume is put in place.
make_record_disk() {
  local sectors=65536 start=2048
  local volume=$work/ext4.img
  mkdir -p "$work/in/docs/deep" "$work/in/photos" "$work/gone"
  head -c 7000 /dev/urandom >"$work/in/docs/alpha.txt"
  head -c 80000 /dev/urandom >"$work/in/docs/deep/beta.bin"
  head -c 350000 /dev/urandom >"$work/in/photos/gamma.dat"
  head -c 9000 /dev/urandom >"$work/gone/erased.txt"
  truncate -s $((sectors * 512)) "$volume"
  mke2fs -q -F -t ext4 -b 4096 -g 4096 -L ROADEXT -d "$work/in" "$volume" 2>/dev/null
  debugfs -w -R "write $work/gone/erased.txt docs/erased.txt" "$volume" >/dev/null 2>&1
  debugfs -w -R "rm docs/erased.txt" "$volume" >/dev/null 2>&1
  if debugfs -R "ls -l docs" "$volume" 2>/dev/null | grep -q erased; then
    echo "debugfs did not delete docs/erased.txt"; exit 1
  fi
  truncate -s 80M "$image"
  printf 'label: dos\nstart=%s, size=%s, type=83\n' "$start" "$sectors" | sfdisk -q "$image"
  dd if="$volume" of="$image" bs=1M seek=$((start * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -f "$volume"
}

# A sparse 64 MiB disk with a 40 MiB FAT32 partition of folders of files and
# a JPEG, a PDF and a ZIP made by cjpeg, ps2pdf and zip, which the full scan
# also finds by their content, and a 16 MiB Ext4 partition of folders of
# files (mke2fs -d). Then the MBR is wiped, table and all, so only the full
# scan finds the partitions. What went in lies under in/FAT32 and in/Ext4.
make_full_disk() {
  local fat=$work/in/FAT32 ext=$work/in/Ext4
  mkdir -p "$fat/DOCS/SUB" "$fat/TYPED" "$ext/notes/deep" "$work/made/zipdata"
  head -c 5000 /dev/urandom >"$fat/DOCS/ALPHA.TXT"
  head -c 70000 /dev/urandom >"$fat/DOCS/BETA.BIN"
  head -c 300000 /dev/urandom >"$fat/DOCS/SUB/GAMMA.DAT"
  head -c 9000 /dev/urandom >"$ext/notes/one.bin"
  head -c 120000 /dev/urandom >"$ext/notes/deep/two.bin"
  seq 1 20000 >"$ext/top.txt"
  # A noisy 320x240 picture, so the JPEG is tens of KiB.
  { printf 'P6\n320 240\n255\n'; head -c $((320 * 240 * 3)) /dev/urandom; } >"$work/made/photo.ppm"
  cjpeg -quality 90 -outfile "$fat/TYPED/photo.jpg" "$work/made/photo.ppm"
  cat >"$work/made/report.ps" <<'PS'
%!PS
/Courier findfont 9 scalefont setfont
1 1 3 { pop 1 1 80 { /y exch def 40 800 y 9 mul sub moveto
  rand 1000000 mod 20 string cvs show ( ) show rand 1000000 mod 20 string cvs show } for showpage } for
PS
  ps2pdf "$work/made/report.ps" "$fat/TYPED/report.pdf"
  head -c 30000 /dev/urandom >"$work/made/zipdata/noise.bin"
  seq 1 3000 >"$work/made/zipdata/numbers.txt"
  (cd "$work/made" && zip -q -X -r "$fat/TYPED/bundle.zip" zipdata)
  truncate -s 16M "$work/made/ext4.img"
  mke2fs -q -F -t ext4 -L EXTSCAN -d "$ext" "$work/made/ext4.img"
  truncate -s 64M "$image"
  printf 'label: dos\n2048,81920,c\n86016,32768,83\n' | sfdisk -q "$image"
  mkfs.fat -F 32 -s 1 -n FULLSCAN --offset 2048 "$image" 40960 >/dev/null 2>&1
  export MTOOLS_SKIP_CHECK=1
  local part="$image@@1M"
  mmd -i "$part" ::/DOCS ::/DOCS/SUB ::/TYPED
  mcopy -i "$part" "$fat/DOCS/ALPHA.TXT" "$fat/DOCS/BETA.BIN" ::/DOCS/
  mcopy -i "$part" "$fat/DOCS/SUB/GAMMA.DAT" ::/DOCS/SUB/
  mcopy -i "$part" "$fat/TYPED/photo.jpg" "$fat/TYPED/report.pdf" "$fat/TYPED/bundle.zip" ::/TYPED/
  dd if="$work/made/ext4.img" of="$image" bs=1M seek=$((86016 * 512)) oflag=seek_bytes conv=notrunc,sparse status=none
  rm -rf "$work/made"
  dd if=/dev/zero of="$image" bs=512 count=1 conv=notrunc status=none
}

# The ntfs-tree fixture: a disk whose first NTFS partition (同名卷, at 2048)
# holds the folder 批量 of 2,100 files and the small folder 后建目录.
make_folders_disk() {
  xz -dc "$here/../fixtures/ntfs-tree/tree.img.xz" >"$image"
}

make_${road}_disk
image_sum=$(sha256sum <"$image")

mkdir -p "$work/cwd" "$work/save" "$work/record" "$work/bin"
mkdir -m 700 "$runtime"
# Opening the save folder at the end goes to xdg-open: record it instead of
# starting a file manager.
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >>"$work/opened.txt"
EOF
chmod +x "$work/bin/xdg-open"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
# On the X server: a session bus of our own, then the driver.
set -u
eval "$(dbus-launch --sh-syntax)"
echo "$DBUS_SESSION_BUS_PID" >"$WORK/bus.pid"
timeout -k 10 420 "$PYTHON" "$HERE/road_driver.py" "$PROGRAM" "$IMAGE" "$WORK" "$WORK/save" "$PREFIX" "$ROAD"
rc=$?
kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
exit $rc
INSIDE
chmod +x "$work/inside.sh"

# A road that fails is walked once more from a fresh X server and bus: the
# desktop's accessibility services on a loaded machine can fail a run on
# their own. A fault of the program fails both walks; the first one's log
# is printed either way.
for attempt in 1 2; do
  # The pictures left are those of this walk alone.
  rm -f "$prefix"-[0-9][0-9]-*.png
  # xvfb-run -a takes the first free display from the -n before it (-n
  # after it would fix the display unchecked); roads run side by side
  # (ctest -j) would race for the same one from a common start.
  display_from=$((100 + RANDOM % 900))
  set +e
  env -u DESKTOP_SESSION -u XDG_CURRENT_DESKTOP -u QT_QPA_PLATFORMTHEME -u DBUS_SESSION_BUS_ADDRESS \
    -u AT_SPI_BUS_ADDRESS \
    PATH="$work/bin:$PATH" XDG_RUNTIME_DIR="$runtime" WORK="$work" IMAGE="$image" PROGRAM="$program" \
    PREFIX="$prefix" ROAD="$road" HERE="$here" PYTHON="$python" \
    timeout -k 10 480 xvfb-run -n "$display_from" -a -e "$work/xvfb.log" -s "-screen 0 1280x900x24" "$work/inside.sh"
  rc=$?
  set -e
  [ -f "$work/bus.pid" ] && bus_pid=$(cat "$work/bus.pid")
  for log in "$work"/program-*.log; do
    [ -f "$log" ] && { echo "== $log"; tail -n 20 "$log"; }
  done
  [ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] && break
  echo "the road stopped ($rc) on walk $attempt"
  [ -s "$work/xvfb.log" ] && { echo "== the X server's log"; tail -n 20 "$work/xvfb.log"; }
  [ "$attempt" -eq 2 ] && exit "$rc"
  stop_session
  bus_pid=""
  rm -rf "$work/save" "$work/cwd" "$work/record" "$work"/program-*.log "$work/opened.txt" "$work/bus.pid" "$work/xvfb.log"
  mkdir -p "$work/cwd" "$work/save" "$work/record"
  rm -rf "$runtime" && mkdir -m 700 "$runtime"
done
[ "$rc" -eq 77 ] && exit 77

same_bytes() {  # name copy
  [ "$(sha256sum <"$work/in/$1")" = "$(sha256sum <"$2")" ]
}

# What came out of the fast road: the live files under DOCS, byte for byte.
compare_fast() {
  local name copy gamma
  for name in ALPHA.TXT BETA.BIN; do
    copy=$(find "$work/save" -type f -iname "$name" | head -n 1)
    [ -n "$copy" ] || { echo "$name was not copied"; exit 1; }
    case "$copy" in
      */DOCS/*|*/docs/*) ;;
      *) echo "$name is not under its folder: $copy"; exit 1 ;;
    esac
    same_bytes "$name" "$copy" || { echo "$name differs from what went in"; exit 1; }
  done
  # The deleted file lies in clusters nothing overwrote: its bytes come back.
  gamma=$(find "$work/save" -type f -iname '*AMMA.DAT' | head -n 1)
  [ -n "$gamma" ] || { echo "the deleted GAMMA.DAT was not copied"; exit 1; }
  same_bytes GAMMA.DAT "$gamma" || { echo "the deleted file's bytes differ"; exit 1; }
}

# What came out of the search road: the three files in the folder named
# after the found partition's label.
compare_search() {
  local name copy
  for name in alpha.txt beta.bin gamma.dat; do
    copy="$work/save/丢失的分区/$name"
    [ -f "$copy" ] || { echo "$name was not copied into 丢失的分区/"; exit 1; }
    same_bytes "$name" "$copy" || { echo "$name differs from what went in"; exit 1; }
  done
}

# What came out of the full road: every file that went in under its found
# partition's folder (FULLSCAN, the FAT32 label; Ext4分区, as Ext4 partitions
# are named), and each typed file once more under
# 按类型恢复的文件/CATEGORY/TYPE/, the only file there.
compare_full() {
  local path copy folder fs
  while read -r path; do
    fs=${path%%/*}
    folder=$([ "$fs" = FAT32 ] && echo FULLSCAN || echo Ext4分区)
    copy=$(find "$work/save" -type f -path "*/$folder/${path#*/}" | head -n 1)
    [ -n "$copy" ] || { echo "$path was not copied under $folder/"; exit 1; }
    same_bytes "$path" "$copy" || { echo "$path differs from what went in"; exit 1; }
  done < <(cd "$work/in" && find . -type f -printf '%P\n')
  for path in 图片/jpg/photo.jpg 文档/pdf/report.pdf 压缩包/zip/bundle.zip; do
    folder="$work/save/按类型恢复的文件/${path%/*}"
    [ "$(find "$folder" -type f 2>/dev/null | wc -l)" = 1 ] \
      || { echo "按类型恢复的文件/${path%/*} does not hold the one file found by type"; exit 1; }
    copy=$(find "$folder" -type f)
    same_bytes "FAT32/TYPED/${path##*/}" "$copy" || { echo "${path##*/} found by type differs from what went in"; exit 1; }
  done
  [ "$(find "$work/save/按类型恢复的文件" -type f | wc -l)" = 3 ] \
    || { echo "按类型恢复的文件 holds more than the three typed files"; exit 1; }
  # The file found by type is on disk under the name the tree showed.
  local row
  while read -r row; do
    [ -f "$work/save/按类型恢复的文件/图片/jpg/$row" ] \
      || { echo "the tree's $row is not on disk: $(ls "$work/save/按类型恢复的文件/图片/jpg")"; exit 1; }
  done <"$work/type-rows.txt"
  # The end of the copy and the two presses on the save path opened the save
  # folder itself, three times.
  local want opened
  want="file://$(realpath "$work/save")"
  opened=$(sed 's:/$::' "$work/opened.txt" 2>/dev/null | grep -cxF "$want" || true)
  [ "$opened" = 3 ] || { echo "the save folder was not opened three times as $want:"; cat "$work/opened.txt"; exit 1; }
}

# What came out of the record road: every file of the tree under the
# partition's folder, each in its own folder, byte for byte; the deleted
# file, when the copy brought it back, with the bytes it had.
compare_record() {
  local name copy erased
  while IFS= read -r name; do
    copy=$(find "$work/save" -type f -path "*/$name" | head -n 1)
    [ -n "$copy" ] || { echo "$name was not copied into its folder"; exit 1; }
    same_bytes "$name" "$copy" || { echo "$name differs from what went in"; exit 1; }
  done < <(cd "$work/in" && find . -type f -printf '%P\n' | sort)
  erased=$(find "$work/save" -type f -name '*erased.txt' | head -n 1)
  if [ -n "$erased" ]; then
    [ "$(sha256sum <"$work/gone/erased.txt")" = "$(sha256sum <"$erased")" ] \
      || { echo "the deleted erased.txt came back with other bytes"; exit 1; }
  fi
  # The record the window saved under the name it offered, with the suffix
  # the open dialog lists: a full record (GBK text) naming the Ext4
  # partition at the sector where it starts, and nothing else in data/.
  local record
  record=$(cat "$work/record/saved.txt" 2>/dev/null || true)
  [ -n "$record" ] && [ -s "$record" ] || { echo "the record file is missing or empty"; exit 1; }
  case "$record" in
    "$work/cwd/data/"*.Scan) ;;
    *) echo "the record was not saved as data/NAME.Scan: $record"; exit 1 ;;
  esac
  [ "$(find "$work/cwd/data" -type f | wc -l)" = 1 ] \
    || { echo "data/ holds more than the record: $(ls "$work/cwd/data")"; exit 1; }
  iconv -f GBK -t UTF-8 <"$record" | tr -d '\r' >"$work/record.txt" \
    || { echo "the record is not GBK text"; exit 1; }
  head -n 1 "$work/record.txt" | grep -q '^【物理盘_完全保存_|_' \
    || { echo "the record does not start as a full record: $(head -n 1 "$work/record.txt")"; exit 1; }
  grep -q '^【分区】|Ext4|.*|2048$' "$work/record.txt" \
    || { echo "the record holds no line for the Ext4 partition at sector 2048:"; cat "$work/record.txt"; exit 1; }
}

# The folders road copies nothing: what it checks is on the screen.
compare_folders() {
  [ -z "$(find "$work/save" -type f)" ] || { echo "the folders road copied files"; exit 1; }
}

echo "== copied"
(cd "$work/save" && find . -type f -printf '%P %s\n' | sort)
compare_$road

# Read-only: the image is as it was.
[ "$(sha256sum <"$image")" = "$image_sum" ] || { echo "the disk image changed"; exit 1; }
# The end of the copy opens the save folder.
grep -q "save" "$work/opened.txt" 2>/dev/null || echo "note: the save folder was not opened"
echo "road passed"
