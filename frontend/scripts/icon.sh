#!/usr/bin/env bash
# Rasterises the app icon from its SVG source. The PNG is committed, so the
# page build does not need a rasteriser; run this after editing icon.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
src=src/assets/icon.svg
out=src/assets/icon.png
if command -v rsvg-convert >/dev/null 2>&1; then
  rsvg-convert --width 256 --height 256 --background-color none -o "$out" "$src"
elif command -v convert >/dev/null 2>&1; then
  convert -background none -density 96 "$src" -resize 256x256 "PNG32:$out"
else
  echo "icon.sh: needs rsvg-convert (librsvg2-bin) or convert (imagemagick)" >&2
  exit 1
fi
echo "wrote $out"
