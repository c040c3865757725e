#!/usr/bin/env python3
"""Draws the sample logo (a red disc, a blue rounded bar, a green triangle on white) as a PNG.

Usage: make_logo.py OUT.png [WIDTH HEIGHT]   (default 320 x 200)
Four samples per pixel axis give smooth, anti-aliased edges.
"""
import math
import struct
import sys
import zlib


def coverage(x, y, w, h):
    s = min(w, h)
    cx, cy, r = w * 0.27, h * 0.5, s * 0.3
    if (x - cx) ** 2 + (y - cy) ** 2 < r * r:
        return (220, 40, 40)
    bx0, bx1, by0, by1, br = w * 0.55, w * 0.93, h * 0.18, h * 0.42, s * 0.08
    qx = min(max(x, bx0 + br), bx1 - br)
    qy = min(max(y, by0 + br), by1 - br)
    if bx0 <= x <= bx1 and by0 <= y <= by1 and (x - qx) ** 2 + (y - qy) ** 2 <= br * br:
        return (30, 60, 200)
    ax, ay, bx, by, tx, ty = w * 0.58, h * 0.85, w * 0.92, h * 0.85, w * 0.75, h * 0.5
    d1 = (x - bx) * (ay - by) - (ax - bx) * (y - by)
    d2 = (x - tx) * (by - ty) - (bx - tx) * (y - ty)
    d3 = (x - ax) * (ty - ay) - (tx - ax) * (y - ay)
    if (d1 < 0 and d2 < 0 and d3 < 0) or (d1 > 0 and d2 > 0 and d3 > 0):
        return (40, 160, 70)
    return (255, 255, 255)


def main():
    out = sys.argv[1]
    w = int(sys.argv[2]) if len(sys.argv) > 2 else 320
    h = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0, 0, 0]
            for j in range(4):
                for i in range(4):
                    c = coverage(x + (i + 0.5) / 4, y + (j + 0.5) / 4, w, h)
                    acc = [a + b for a, b in zip(acc, c)]
            rows += bytes(round(a / 16) for a in acc) + b"\xff"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
