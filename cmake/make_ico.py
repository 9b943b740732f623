#!/usr/bin/env python3
"""Writes a Windows icon file from square PNG images, one per size.

    make_ico.py OUT.ico IMAGE.png...

Every image is stored as PNG inside the icon (which Windows Vista and later
read for every size), in 32-bit colour with alpha as rendered.
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height:
        raise SystemExit(f"icon images must be square, got {width}x{height}")
    if depth != 8 or colour != 6:
        raise SystemExit("icon images must be 8-bit RGBA")
    return width


def main(out, images):
    entries = []
    for path in images:
        with open(path, "rb") as f:
            data = f.read()
        entries.append((png_size(data), data))
    entries.sort(key=lambda e: -e[0])
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory = b""
    for size, data in entries:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + directory + b"".join(d for _, d in entries))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
