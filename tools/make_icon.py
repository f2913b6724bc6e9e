#!/usr/bin/env python3
"""Draws the application icon: a microphone on a warm round badge, as a PNG
(256 px) and as a Windows icon holding the sizes Windows asks for; and the
side bar's logo, the bare microphone, in white on transparency (dark theme)
and in near-black on white (light theme, whose white the window keys out).
Pure standard library so it runs anywhere Python does.

    make_icon.py [--png FILE] [--ico FILE] [--logo-white FILE] [--logo-black FILE]
"""
import math
import struct
import sys
import zlib

SIZE = 256


def clamp(v):
    return max(0, min(255, int(round(v))))


def pixel(x, y, size):
    cx = cy = size / 2
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    r = math.hypot(dx, dy)
    radius = size * 0.47
    if r > radius + 1:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, radius + 0.5 - r))  # anti-aliased rim
    t = (y / size)
    # badge gradient: amber at the top to terracotta at the bottom
    bg = (242 - 40 * t, 140 - 50 * t, 60 - 10 * t)
    col = bg
    # microphone capsule
    mx, top, bottom, half = cx, size * 0.22, size * 0.56, size * 0.11
    inside = False
    if top + half <= y + 0.5 <= bottom - half and abs(dx) <= half:
        inside = True
    for ccy in (top + half, bottom - half):
        if math.hypot(x + 0.5 - mx, y + 0.5 - ccy) <= half:
            inside = True
    # cradle arc
    arc_r = size * 0.18
    arc_cy = size * 0.47
    d_arc = math.hypot(dx, y + 0.5 - arc_cy)
    if abs(d_arc - arc_r) <= size * 0.022 and y + 0.5 >= arc_cy:
        inside = True
    # stem and base
    if abs(dx) <= size * 0.022 and arc_cy + arc_r <= y + 0.5 <= size * 0.76:
        inside = True
    if abs(dx) <= size * 0.12 and size * 0.74 <= y + 0.5 <= size * 0.78:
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


def microphone(x, y, size):
    """Coverage (0 to 1) of the bare microphone at a pixel, anti-aliased by
    4 x 4 supersampling."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            cx = size / 2
            dx = px - cx
            top, bottom, half = size * 0.10, size * 0.58, size * 0.17
            inside = False
            if top + half <= py <= bottom - half and abs(dx) <= half:
                inside = True
            for ccy in (top + half, bottom - half):
                if math.hypot(px - cx, py - ccy) <= half:
                    inside = True
            arc_r, arc_cy = size * 0.27, size * 0.46
            d_arc = math.hypot(dx, py - arc_cy)
            if abs(d_arc - arc_r) <= size * 0.035 and py >= arc_cy:
                inside = True
            if abs(dx) <= size * 0.035 and arc_cy + arc_r <= py <= size * 0.86:
                inside = True
            if abs(dx) <= size * 0.18 and size * 0.84 <= py <= size * 0.90:
                inside = True
            hits += inside
    return hits / 16


LOGO_SIZE = 128


def draw_logo(ink, paper):
    """The microphone in `ink` (r, g, b) on `paper` ((r, g, b) or None for
    transparency)."""
    rows = []
    for y in range(LOGO_SIZE):
        row = []
        for x in range(LOGO_SIZE):
            c = microphone(x, y, LOGO_SIZE)
            if paper is None:
                row.append((ink[0], ink[1], ink[2], clamp(255 * c)))
            else:
                row.append(tuple(clamp(paper[i] + (ink[i] - paper[i]) * c) for i in range(3)) + (255,))
        rows.append(row)
    return png(LOGO_SIZE, LOGO_SIZE, rows)


def draw(size):
    return png(size, size, [[pixel(x, y, size) for x in range(size)] for y in range(size)])


# Sizes of the Windows icon: the task bar, the notification area, Explorer.
ICO_SIZES = (16, 24, 32, 48, 64, 256)


def ico(images):
    """An .ico file whose entries are PNG images (read by Windows Vista and
    later), given as (size, png bytes)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def main(args):
    targets = {"--png": None, "--ico": None, "--logo-white": None, "--logo-black": None}
    if len(args) == 1 and not args[0].startswith("--"):
        targets["--png"] = args[0]
    else:
        for flag, value in zip(args[::2], args[1::2]):
            if flag not in targets:
                sys.exit("usage: make_icon.py [--png FILE] [--ico FILE] [--logo-white FILE] [--logo-black FILE]")
            targets[flag] = value
    if not any(targets.values()):
        targets["--png"] = "app.png"
    if targets["--png"]:
        write(targets["--png"], draw(SIZE))
    if targets["--ico"]:
        write(targets["--ico"], ico([(size, draw(size)) for size in ICO_SIZES]))
    if targets["--logo-white"]:
        write(targets["--logo-white"], draw_logo((255, 255, 255), None))
    if targets["--logo-black"]:
        write(targets["--logo-black"], draw_logo((17, 24, 39), (255, 255, 255)))


if __name__ == "__main__":
    main(sys.argv[1:])
