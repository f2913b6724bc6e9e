#!/usr/bin/env python3
"""Draws the application icon (assets/icons/app.png): a microphone on a warm
round badge. Pure standard library so it runs anywhere Python does."""
import math
import struct
import sys
import zlib

SIZE = 256


def clamp(v):
    return max(0, min(255, int(round(v))))


def pixel(x, y):
    cx = cy = SIZE / 2
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    r = math.hypot(dx, dy)
    radius = SIZE * 0.47
    if r > radius + 1:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, radius + 0.5 - r))  # anti-aliased rim
    t = (y / SIZE)
    # badge gradient: amber at the top to terracotta at the bottom
    bg = (242 - 40 * t, 140 - 50 * t, 60 - 10 * t)
    col = bg
    # microphone capsule
    mx, top, bottom, half = cx, SIZE * 0.22, SIZE * 0.56, SIZE * 0.11
    inside = False
    if top + half <= y + 0.5 <= bottom - half and abs(dx) <= half:
        inside = True
    for ccy in (top + half, bottom - half):
        if math.hypot(x + 0.5 - mx, y + 0.5 - ccy) <= half:
            inside = True
    # cradle arc
    arc_r = SIZE * 0.18
    arc_cy = SIZE * 0.47
    d_arc = math.hypot(dx, y + 0.5 - arc_cy)
    if abs(d_arc - arc_r) <= SIZE * 0.022 and y + 0.5 >= arc_cy:
        inside = True
    # stem and base
    if abs(dx) <= SIZE * 0.022 and arc_cy + arc_r <= y + 0.5 <= SIZE * 0.76:
        inside = True
    if abs(dx) <= SIZE * 0.12 and SIZE * 0.74 <= y + 0.5 <= SIZE * 0.78:
        inside = True
    if inside:
        col = (255, 248, 240)
    return (clamp(col[0]), clamp(col[1]), clamp(col[2]), clamp(255 * edge))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(path):
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(path, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/icons/app.png")
