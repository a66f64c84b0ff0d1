#!/usr/bin/env python3
"""Draws the window icon, wadwick.png: 320 by 320 pixels, 8-bit RGB without alpha.

A dark red tile with rounded corners on a charcoal ground, a bold "W" in warm white across it
and a thin amber line under the letter. Run it again after changing the drawing; the program
embeds the PNG it writes. The Windows program's file icon, wadwick.ico, is made from it with
ImageMagick: convert wadwick.png -define icon:auto-resize=256,64,48,32,24,16 wadwick.ico
"""
import math
import struct
import sys
import zlib

SIZE = 320
GROUND = (32, 32, 36)
TILE_TOP = (150, 28, 24)
TILE_BOTTOM = (92, 14, 12)
LETTER = (250, 240, 220)
AMBER = (240, 170, 40)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def coverage(distance, half_width):
    # One pixel of soft edge on the outline.
    return max(0.0, min(1.0, half_width - distance + 0.5))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded_rect_distance(px, py, left, top, right, bottom, radius):
    # Signed distance to a rounded rectangle: negative inside.
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return math.hypot(px - cx, py - cy) - radius


W_POINTS = [(72, 88), (116, 236), (160, 128), (204, 236), (248, 88)]
W_HALF = 19
BAR = ((92, 270), (228, 270))
BAR_HALF = 5


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    colour = GROUND
    tile = rounded_rect_distance(px, py, 16, 16, 304, 304, 44)
    if tile < 0.5:
        shade = mix(TILE_TOP, TILE_BOTTOM, py / SIZE)
        colour = mix(GROUND, shade, coverage(tile + 0.5, 0.5) if tile > -0.5 else 1.0)
    d = min(segment_distance(px, py, *a, *b) for a, b in zip(W_POINTS, W_POINTS[1:]))
    colour = mix(colour, LETTER, coverage(d, W_HALF))
    d = segment_distance(px, py, *BAR[0], *BAR[1])
    colour = mix(colour, AMBER, coverage(d, BAR_HALF))
    return colour


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main(path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)  # no filter
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 2, 0, 0, 0)  # 8-bit RGB
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
           chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "wadwick.png")
