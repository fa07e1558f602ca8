#!/usr/bin/env python3
"""Draws the program's icon, resources/app.png (256 x 256, RGBA), with no
library beyond the standard one: a green rounded square, a cream ring open at
its upper right where an amber clip sits, and a play mark in the middle.
Edges are smoothed by 4 x 4 samples per pixel. Run it again after a change:
    python3 scripts/make_icon.py [out.png] [size]
"""
import math
import os
import struct
import sys
import zlib

GREEN = (0x1F, 0x6F, 0x5C)
CREAM = (0xF4, 0xF0, 0xE4)
AMBER = (0xD9, 0x9A, 0x2B)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Whether (x, y) lies in the rectangle with corners of radius r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def colour_at(x, y):
    """The colour of the point (x, y) of the unit-less 256-wide design, or None."""
    if not rounded_rect(x, y, 8, 8, 248, 248, 56):
        return None
    dx, dy = x - 128, y - 128
    d = math.hypot(dx, dy)
    ang = math.degrees(math.atan2(-dy, dx))  # 0 to the right, 90 up
    if rounded_rect(x, y, 170, 52, 206, 88, 8):
        return AMBER
    if 60 <= d <= 86 and not (22 <= ang <= 68):
        return CREAM
    if in_triangle(x, y, (110, 98), (110, 158), (162, 128)):
        return CREAM
    return GREEN


def draw(size):
    n = 4
    rows = []
    scale = 256.0 / size
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes([round(acc[0] / hits), round(acc[1] / hits), round(acc[2] / hits),
                              round(255 * hits / (n * n))])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    head = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "resources", "app.png"))
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    with open(out, "wb") as f:
        f.write(png(size, draw(size)))
    print(out)


if __name__ == "__main__":
    main()
