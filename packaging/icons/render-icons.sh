#!/bin/sh
# Re-renders the committed PNG icons from tagchat.svg, so the normal build needs no SVG renderer.
# Needs rsvg-convert (Debian package librsvg2-bin). Run after editing the SVG, then commit the PNGs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/tagchat.svg" -o "$here/tagchat-$size.png"
done
# The sizes of the first frame, also as raw pixels (see png-to-rgba.py).
for size in 16 32; do
  python3 "$here/png-to-rgba.py" "$here/tagchat-$size.png" "$here/tagchat-$size.rgba"
done
# The Windows icon file, all sizes in one (see png-to-ico.py).
python3 "$here/png-to-ico.py" "$here/tagchat.ico" $(for size in 16 32 48 64 128 256; do echo "$here/tagchat-$size.png"; done)
