#!/usr/bin/env bash
# Makes the three short notification sounds with sox and encodes them with
# lame. The outputs are committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p MP3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Scan finished: two rising tones. Copy finished: three quick rising tones.
# Nothing found: one falling tone.
sox -n -r 44100 -c 1 "$tmp/scan.wav" synth 0.18 sine 660 : synth 0.25 sine 880 fade 0 0.25 0.1
sox -n -r 44100 -c 1 "$tmp/copy.wav" synth 0.12 sine 523 : synth 0.12 sine 659 : synth 0.3 sine 784 fade 0 0.3 0.1
sox -n -r 44100 -c 1 "$tmp/sorry.wav" synth 0.6 sine 440-220 fade 0 0.6 0.2
for s in scan copy sorry; do
  lame --quiet -b 64 -t --noreplaygain "$tmp/$s.wav" "MP3/$s.mp3"
done
