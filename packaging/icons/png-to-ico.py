#!/usr/bin/env python3
"""Writes the Windows icon file from the PNG icons: the small sizes (up to 48) as 32-bit bitmaps,
which every part of Windows reads, the larger ones as the PNGs themselves.

Usage: png-to-ico.py OUT.ico IN-16.png IN-32.png ...  (each PNG square, 8-bit RGBA)
"""
import importlib.util
import os
import struct
import sys

_spec = importlib.util.spec_from_file_location("png_to_rgba", os.path.join(os.path.dirname(__file__), "png-to-rgba.py"))
png_to_rgba = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(png_to_rgba)

BITMAP_UP_TO = 48


def png_size(png):
    return struct.unpack(">II", png[16:24])


def bitmap(png):
    """A 32-bit bottom-up bitmap with its AND mask, as an icon holds it."""
    width, height = png_size(png)
    pixels = png_to_rgba.rgba(png)
    rows, mask_stride = [], (width + 31) // 32 * 4
    masks = []
    for y in reversed(range(height)):
        row = pixels[y * width * 4:(y + 1) * width * 4]
        rows.append(b"".join(bytes((row[i + 2], row[i + 1], row[i], row[i + 3])) for i in range(0, len(row), 4)))
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        masks.append(bytes(bits))
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(masks)


def ico(pngs):
    images = []
    for png in pngs:
        width, height = png_size(png)
        images.append((width, height, bitmap(png) if width <= BITMAP_UP_TO else png))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, height, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


if __name__ == "__main__":
    pngs = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            pngs.append(f.read())
    with open(sys.argv[1], "wb") as target:
        target.write(ico(pngs))
