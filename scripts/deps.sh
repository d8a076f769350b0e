#!/usr/bin/env bash
# Installs everything the build, the tests, the fixtures and the benchmarks need.
# Idempotent: packages already present are not touched, so a warm machine pays nothing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
  qtmultimedia5-dev libqt5multimedia5-plugins libqt5svg5-dev qttranslations5-l10n
  gstreamer1.0-plugins-good
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-noto-cjk
  fdisk gdisk util-linux
  dosfstools mtools
  exfatprogs exfat-fuse fuse3
  e2fsprogs
  ntfs-3g
  ldmtool
  xvfb xauth x11-utils x11-apps xdotool dbus-x11 at-spi2-core python3-pyatspi
  imagemagick sox lame
  python3 xz-utils zstd openssl bc
  sleuthkit time hyperfine valgrind
  libjpeg-turbo-progs libimage-exiftool-perl ghostscript p7zip-full zip libgsf-bin ffmpeg testdisk
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
