#!/usr/bin/env bash
# Renders the program icons from vokara-client.svg. The outputs are committed, so a
# build never needs these tools; run this again after editing the artwork.
# Needs (Debian): librsvg2-bin (rsvg-convert), icoutils (icotool), icnsutils (png2icns).
set -euo pipefail
cd "$(dirname "$0")"
svg=vokara-client.svg

render() { # size output
  rsvg-convert --width "$1" --height "$1" --format png "$svg" --output "$2"
}

for size in 16 24 32 48 64 128 256; do
  render "$size" "${size}x${size}.png"
done
render 256 "128x128@2x.png"

# The icon group: PNG-compressed entries in the order 32, 16, 24, 48, 64, 256.
icotool --create --output icon.ico \
  --raw=32x32.png --raw=16x16.png --raw=24x24.png --raw=48x48.png --raw=64x64.png --raw=256x256.png

png2icns icon.icns 16x16.png 32x32.png 48x48.png 128x128.png 256x256.png >/dev/null
