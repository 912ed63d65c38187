#!/usr/bin/env bash
# Draws the committed PNG icons anew from icons/icon.svg (needs rsvg-convert, librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "${size}x${size}.png"
done
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
