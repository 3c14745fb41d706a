#!/usr/bin/env python3
"""Draws the application icon, resources/zumira.ico.

A violet "Z" (#7C3AED) on a dark rounded square (#0A0A0B), rendered with
4x4 supersampling at 16, 32, 48, 64, 128 and 256 px in 32-bit colour. The
images up to 128 px are stored as BMP, the 256 px one as PNG, as Windows
expects.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = [16, 32, 48, 64, 128, 256]
FILL = (0x0A, 0x0A, 0x0B)
MARK = (0x7C, 0x3A, 0xED)


def inside_rounded_square(x, y, radius):
    # Unit square [0,1] with rounded corners.
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_z(x, y):
    left, right, top, bottom, bar = 0.24, 0.76, 0.24, 0.76, 0.13
    if top <= y <= top + bar and left <= x <= right:
        return True
    if bottom - bar <= y <= bottom and left <= x <= right:
        return True
    if top + bar <= y <= bottom - bar:
        # Diagonal from the top bar's right end to the bottom bar's left end.
        t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
        centre = right - bar * 0.55 - t * (right - left - bar * 1.1)
        return abs(x - centre) <= bar * 0.62
    return False


def render(size):
    """Rows of (r, g, b, a), top row first."""
    samples = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            cover = mark = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    if inside_rounded_square(x, y, 0.22):
                        cover += 1
                        if inside_z(x, y):
                            mark += 1
            n = samples * samples
            if cover == 0:
                row.append((0, 0, 0, 0))
                continue
            k = mark / cover
            rgb = tuple(round(f * (1 - k) + m * k) for f, m in zip(FILL, MARK))
            row.append(rgb + (round(255 * cover / n),))
        rows.append(row)
    return rows


def bmp_image(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # the alpha channel does the masking
    return header + pixels + mask


def png_image(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources" / "zumira.ico"
    images = [(s, png_image(render(s)) if s == 256 else bmp_image(render(s))) for s in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out.write_bytes(directory + entries + b"".join(d for _, d in images))


if __name__ == "__main__":
    main()
