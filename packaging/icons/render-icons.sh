#!/bin/sh
# Re-renders the committed PNG icons from tagchat.svg, so the normal build needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin). Run after editing the SVG, then commit the PNGs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/tagchat.svg" -o "$here/tagchat-$size.png"
done
