#!/usr/bin/env bash
# Draws the program's pictures with ImageMagick: splash, logo and button
# icons. The outputs are committed; run this again only
# to change them. Needs imagemagick and fonts-noto-cjk.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p images
FONT=$(fc-match -f '%{file}' 'Noto Sans CJK SC:style=Bold')

# A round badge with a glyph: icon <name> <colour> <glyph> [size]
icon() {
  local name=$1 colour=$2 glyph=$3 size=${4:-64}
  convert -size "${size}x${size}" xc:none -fill "$colour" \
    -draw "roundrectangle 2,2 $((size - 3)),$((size - 3)) 12,12" \
    -fill white -font "$FONT" -pointsize $((size * 5 / 8)) -gravity center \
    -annotate +0+0 "$glyph" -strip "images/$name.png"
}

icon Refresh   '#1e88e5' '刷'
icon Record    '#6d4c41' '录'
icon scan      '#43a047' '扫'
icon stop      '#e53935' '■'
icon zhongzhi  '#fb8c00' '止'
icon Next      '#3949ab' '→'
icon Up        '#3949ab' '←'
icon save      '#00897b' '存'
icon config    '#546e7a' '设'
icon KeFu      '#8e24aa' '?'
icon Calculation '#5e35b1' '∑'
icon ScanRange '#00838f' '全'
icon shandian  '#f9a825' '快'
icon logo32    '#0d47a1' 'Q' 32

convert -size 600x320 gradient:'#9fbaf5-#ffffff' \
  -fill '#0d47a1' -font "$FONT" -pointsize 54 -gravity center -annotate +0-40 'Quorvin' \
  -fill '#333333' -pointsize 26 -annotate +0+30 '数据恢复 正在启动…' \
  -strip images/SplashScreen.png

