#!/usr/bin/env bash
# Every figure of bench/README.md in one run, on one machine: each job of the
# program next to its peer, alternated round by round (alternate.py: one run
# of each command a round, the order rotated; medians of the wall times and of
# the per-round ratios; peak memory from GNU time's %M, the largest run's):
#   read         `recovery_bench read`          dd bs=1M                  the 4 GiB full-scan image
#   tree         `recovery_bench tree [--list]` fls -r -p -o 2048         NTFS, FAT32, exFAT, ext4, ext3
#   full scan    `recovery_bench scan`          PhotoRec (and dd)         the 4 GiB full-scan image
#   search       `recovery_bench search`        TestDisk's quick search   the 40 GiB partition-search disk
#   copy         `recovery_bench copy`          tsk_recover -e -o 2048    1 GiB of files on NTFS, FAT32, ext4
# and `tree` on an empty file system of each kind (the fixed cost), then
# parsers_bench and carve_bench when they are built.
# Builds what is missing first (make-images.sh, make-scan-image.sh and the
# partition-search tests' make-disk.sh; the file-system images need root),
# page-caches every image, and prints the figures as markdown on stdout:
# the machine, the tables and the exact commands. Progress goes to stderr.
#
# usage: bench/refresh-figures.sh BUILD_DIR DIR [ROUNDS]
#   ROUNDS (default 9) rounds for read and tree, ROUNDS/2 for the full scan
#   (at least 3), 2 more for the copy, 5 for the search.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: refresh-figures.sh BUILD_DIR DIR [ROUNDS]}" && pwd)"
dir="$(realpath -m "${2:?usage: refresh-figures.sh BUILD_DIR DIR [ROUNDS]}")"
# The commands timed below are strings run through a shell (and one removes
# a folder under DIR): paths with blanks or quotes would split them.
case "$build$dir" in
  *[[:space:]\'\"\$\`\\]*) echo "BUILD_DIR and DIR must not hold blanks, quotes, \$, \` or \\" >&2; exit 2 ;;
esac
rounds="${3:-9}"
half=$(( rounds / 2 < 3 ? 3 : rounds / 2 ))
tool="$build/bench/recovery_bench"
[ -x "$tool" ] || { echo "no $tool: build the target recovery_bench first" >&2; exit 2; }
for t in fls tsk_recover photorec testdisk dd /usr/bin/time python3; do
  command -v "$t" >/dev/null || { echo "$t is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
mkdir -p "$dir"
work="$dir/run"
rm -rf "$work"
mkdir -p "$work"
facts="$work/facts.tsv"   # kind<TAB>name<TAB>key<TAB>value, read by the report below
: > "$facts"
: > "$work/commands.txt"
fact() { printf '%s\t%s\t%s\t%s\n' "$@" >> "$facts"; }
say() { echo "[$(date -u +%H:%M:%S)] $*" >&2; }

fact run - start "$(date -u '+%Y-%m-%d %H:%M UTC')"
fact run - load_start "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- images ----------------------------------------------------------------
fs_names=(ntfs fat32 exfat ext4 ext3)
copy_names=(ntfscopy fat32copy ext4copy)
missing=()
for n in "${fs_names[@]}" "${copy_names[@]}"; do
  [ -f "$dir/fs/$n.img" ] || missing+=("$n")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "making ${missing[*]} (make-images.sh)"
  bash "$here/make-images.sh" "$dir/fs" "${missing[@]}" >&2
fi
mkdir -p "$dir/empty"
for k in ntfs fat32 exfat ext4; do
  [ -f "$dir/empty/empty-$k.img" ] || bash "$here/empty-disk.sh" "$k" "$dir/empty/empty-$k.img"
done
say "the full-scan image"
scan_img=$(bash "$here/make-scan-image.sh" "$dir/full-scan")
say "the partition-search disk"
bash "$here/../tests/fixtures/partition-search/make-disk.sh" "$dir/search" >&2
search_img="$dir/search/disk.img"
# The 40 GiB search disk is left out: read whole, its holes would fill the
# page cache with zeros and push the other images out. The search's warm-up
# run brings in what the two searches read.
for img in "$scan_img" "$dir"/fs/*.img "$dir"/empty/*.img; do cat "$img" > /dev/null; done

# alt NAME [alternate.py options] CMD...: one alternated run, kept as NAME.json.
# Runs in $work/cwd, where TestDisk writes its log.
mkdir -p "$work/cwd"
alt() {
  local name="$1"; shift
  say "$name"
  local a line="bench/alternate.py"
  for a in "$@"; do
    case "$a" in *" "*) line+=" \"$a\"" ;; *) line+=" $a" ;; esac
  done
  echo "$line" >> "$work/commands.txt"
  (cd "$work/cwd" && python3 "$here/alternate.py" --json "$work/$name.json" "$@") >&2
}

# --- read ------------------------------------------------------------------
alt read --rounds "$rounds" "$tool read $scan_img" "dd if=$scan_img of=/dev/null bs=1M"
fact read scan bytes "$(stat -c %s "$scan_img")"

# --- tree --------------------------------------------------------------------
for n in "${fs_names[@]}"; do
  img="$dir/fs/$n.img"
  [ -f "$img" ] || continue
  alt "tree-$n" --rounds "$rounds" "$tool tree $img" "$tool tree $img --list" "fls -r -p -o 2048 $img"
  line=$("$tool" tree "$img" | grep -m1 '^partition 0' || true)
  fact tree "$n" fs "$(cut -f2 <<<"$line")"
  fact tree "$n" entries "$(cut -f4 <<<"$line" | sed 's/entries //')"
  fact tree "$n" fls_lines "$(fls -r -p -o 2048 "$img" | wc -l)"
  "$tool" tree "$img" --list > "$work/list.txt"
  check=$(python3 "$here/check-manifest.py" "$dir/fs/$n.manifest.tsv" < "$work/list.txt" || true)
  fact tree "$n" manifest "${check%%$'\n'*}"
  fact tree "$n" files_in "$(awk -F'\t' '$1 ~ /\.[a-z]+$/' "$dir/fs/$n.manifest.tsv" | wc -l)"
  fact tree "$n" deleted_in "$(awk -F'\t' '$3 == 1 && $1 ~ /\.[a-z]+$/' "$dir/fs/$n.manifest.tsv" | wc -l)"
done

# The same program on an empty file system of each kind: its fixed cost, and
# the floor the peak memory per entry is measured from.
for k in ntfs fat32 exfat ext4; do
  img="$dir/empty/empty-$k.img"
  alt "tree-empty-$k" --rounds "$rounds" "$tool tree $img" "$tool tree $img --list" "fls -r -p -o 2048 $img"
  line=$("$tool" tree "$img" | grep -m1 '^partition 0' || true)
  fact tree "empty-$k" fs "$(cut -f2 <<<"$line")"
  fact tree "empty-$k" entries "$(cut -f4 <<<"$line" | sed 's/entries //')"
  fact tree "empty-$k" fls_lines "$(fls -r -p -o 2048 "$img" | wc -l)"
done

# --- full scan ---------------------------------------------------------------
# PhotoRec writes what it recovers into $pr/recup.1, ...: emptied before every run.
pr="$work/photorec"
mkdir -p "$pr"
alt scan --rounds "$half" --warmup 1 --prepare "find $pr -mindepth 1 -delete" \
  "$tool scan $scan_img" \
  "photorec /d $pr/recup /cmd $scan_img partition_none,options,paranoid,fileopt,everything,enable,search" \
  "dd if=$scan_img of=/dev/null bs=1M"
fact scan scan bytes "$(stat -c %s "$scan_img")"
"$tool" scan "$scan_img" --list > "$work/scan.list"
fact scan scan found "$(grep -c '^found' "$work/scan.list" || true)"
fact scan scan carved "$(grep -c '^carved' "$work/scan.list" || true)"
fact scan scan entries "$(grep -vc '^\(found\|carved\|scan\|sector loop\)' "$work/scan.list" || true)"
fact scan scan loop "$(sed -n 's/^sector loop\t.*\t\(.*\) s$/\1/p' "$work/scan.list")"
# The last run of the last round may have been another command's: run PhotoRec
# once more to count what it recovers.
find "$pr" -mindepth 1 -delete
photorec /d "$pr/recup" /cmd "$scan_img" partition_none,options,paranoid,fileopt,everything,enable,search > /dev/null 2>&1 || true
fact scan photorec files "$(find "$pr" -type f ! -name report.xml | wc -l)"

# --- partition search ----------------------------------------------------------
alt search --rounds 5 --warmup 1 "$tool search $search_img" "testdisk /log /cmd $search_img analyze"
"$tool" search "$search_img" > "$work/search.out"
fact search search line "$(grep -m1 '^search' "$work/search.out" || true)"
# What each found is read by figures-report.py: search.out against
# DIR/search/layout.tsv, and TestDisk's log of its last run (cwd/testdisk.log).

# --- copy ----------------------------------------------------------------------
out="$work/copy"
for n in "${copy_names[@]}"; do
  img="$dir/fs/$n.img"
  [ -f "$img" ] || continue
  # Each run starts with no written bytes still waiting for the disk (sync),
  # so a run does not pay for the writeback of the one before.
  alt "copy-$n" --rounds "$((half + 2))" --warmup 1 --prepare "sh -c 'rm -rf $out && sync'" \
    "$tool copy $img $out/program" "tsk_recover -e -o 2048 $img $out/tsk"
  rm -rf "$out"
  "$tool" copy "$img" "$out/program" > /dev/null 2>&1 || true
  tsk_recover -e -o 2048 "$img" "$out/tsk" > /dev/null 2>&1 || true
  fact copy "$n" outputs "$(python3 "$here/same-outputs.py" "$dir/fs/$n.manifest.tsv" "$out/program" "$out/tsk")"
  fact copy "$n" files "$(wc -l < "$dir/fs/$n.manifest.tsv")"
  fact copy "$n" bytes "$(awk -F'\t' '{ s += $2 } END { printf "%d", s }' "$dir/fs/$n.manifest.tsv")"
  rm -rf "$out"
done

# --- the pure parsers and the carving detector (Google Benchmark) -------------
for b in parsers_bench carve_bench; do
  if [ -x "$build/bench/$b" ]; then
    say "$b"
    echo "\$BUILD/bench/$b --benchmark_min_time=0.5 --benchmark_format=json" >> "$work/commands.txt"
    "$build/bench/$b" --benchmark_min_time=0.5 --benchmark_format=json > "$work/$b.json" 2>/dev/null || rm -f "$work/$b.json"
  fi
done

fact run - end "$(date -u '+%H:%M UTC')"
fact run - load_end "$(cut -d' ' -f1-3 /proc/loadavg)"
fact run - nproc "$(nproc)"
fact run - cpu "$(sed -n 's/^model name\t*: //p' /proc/cpuinfo | head -1)"
fact run - mem "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
fact run - kernel "$(uname -r)"
fact run - os "$(. /etc/os-release && echo "$PRETTY_NAME")"
fact run - build "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
fact run - commit "$(git -C "$here" rev-parse --short HEAD)"
fact run - qt "$(dpkg-query -W -f='${Version}' libqt5core5a 2>/dev/null || true)"
fact run - sleuthkit "$(dpkg-query -W -f='${Version}' sleuthkit 2>/dev/null || true)"
fact run - testdisk "$(dpkg-query -W -f='${Version}' testdisk 2>/dev/null || true)"

python3 "$here/figures-report.py" "$work" "$build" "$dir"
