#!/usr/bin/env bash
# The program as `make run` starts it, on a fresh X server: it must come up
# with its main window (title and size), write its settings and data folder
# into the folder it was started in, and leave a picture of the screen.
#
# usage: program_under_xvfb.sh PROGRAM PICTURE
#   PROGRAM  the built program
#   PICTURE  where the screen picture goes (kept as a test artifact)
set -euo pipefail

program=$1
picture=$2
for tool in xvfb-run xwininfo import sfdisk mkfs.fat; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small disk with one FAT32 partition, so the disk list has rows to show.
image=$work/disk.img
truncate -s 64M "$image"
printf 'label: dos\n2048,65536,c\n' | sfdisk -q "$image"
mkfs.fat -F 32 -n RUNTEST --offset 2048 "$image" 32768 >/dev/null 2>&1

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
# Runs on the X server: start the program, wait for its window, take the picture.
set -u
cd "$WORK/cwd"
# The program takes no options: an argument changes nothing.
RECOVER_DISKS=$IMAGE "$PROGRAM" --no-such-option extra >"$WORK/program.log" 2>&1 &
pid=$!
found=""
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended before its window showed"
    cat "$WORK/program.log"
    exit 1
  fi
  found=$(xwininfo -root -tree | grep -F 'Quorvin  v5.5.16 - Quorvin科技' || true)
  [ -n "$found" ] && break
  sleep 0.1
done
# The splash goes once the main window is on screen; give the list a moment to paint.
sleep 1
import -window root "$PICTURE"
kill "$pid"
wait "$pid" 2>/dev/null
if [ -z "$found" ]; then
  echo "no main window with the program's title"
  xwininfo -root -tree
  exit 1
fi
echo "$found"
case "$found" in
  *' 1200x800+'*) ;;
  *) echo "the main window is not 1200x800"; exit 1 ;;
esac
INSIDE
chmod +x "$work/inside.sh"
mkdir "$work/cwd"

WORK=$work IMAGE=$image PROGRAM=$program PICTURE=$picture QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x900x24" "$work/inside.sh"

# Everything the program keeps lives in the folder it was started in.
[ -f "$work/cwd/config.ini" ] || { echo "no config.ini in the working folder"; exit 1; }
[ -d "$work/cwd/data" ] || { echo "no data folder in the working folder"; exit 1; }
grep -q 'filterPartition=1' "$work/cwd/config.ini" || { echo "config.ini lacks its defaults"; exit 1; }
[ -s "$picture" ] || { echo "no picture"; exit 1; }
# Not a blank screen: the window's gradient, buttons and texts make many colours.
colours=$(identify -format '%k' "$picture")
echo "picture $picture, $colours colours"
[ "$colours" -gt 50 ] || { echo "the picture is nearly blank"; exit 1; }
