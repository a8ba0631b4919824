#!/usr/bin/env python3
"""Draws the application icon (a camera) and writes Camglimpse.ico with nine images:
48, 32 and 16 pixels at 4, 8 and 24 bits per pixel, in that order."""
import math
import struct
import sys
from pathlib import Path

SIZES = (48, 32, 16)
DEPTHS = (4, 8, 24)

# The picture on a 16-unit grid, drawn back to front: (shape, parameters, colour).
BODY = (70, 74, 82)
TOP = (52, 55, 62)
RING = (215, 218, 222)
LENS = (20, 70, 220)
GLINT = (235, 245, 255)
FLASH = (255, 210, 40)
SHAPES = [
    ("rrect", (5.0, 1.5, 11.0, 5.0, 1.0), TOP),     # viewfinder hump
    ("rrect", (0.5, 3.5, 15.5, 14.0, 2.0), BODY),   # body
    ("circle", (8.0, 8.75, 4.25), RING),           # lens ring
    ("circle", (8.0, 8.75, 3.0), LENS),            # lens glass
    ("circle", (6.9, 7.6, 1.0), GLINT),            # reflection
    ("rrect", (11.8, 4.8, 14.3, 6.6, 0.4), FLASH),  # flash
]


def inside(shape, p, x, y):
    if shape == "circle":
        cx, cy, r = p
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    x0, y0, x1, y1, r = p
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    # Rounded corners: distance to the nearest corner centre.
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render(n, blend):
    """Returns n*n pixels, each (r, g, b, opaque) by 4x4 supersampling: the mean colour when
    blending, else the most common one (crisp edges for the palette images)."""
    ss = 4
    out = []
    for py in range(n):
        for px in range(n):
            acc = [0, 0, 0]
            hits = 0
            votes = {}
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) * 16.0 / n
                    y = (py + (sy + 0.5) / ss) * 16.0 / n
                    colour = None
                    for shape, p, c in SHAPES:
                        if inside(shape, p, x, y):
                            colour = c
                    if colour:
                        hits += 1
                        votes[colour] = votes.get(colour, 0) + 1
                        for i in range(3):
                            acc[i] += colour[i]
            if hits * 2 >= ss * ss and not blend:
                out.append(max(votes, key=votes.get) + (True,))
            elif hits * 2 >= ss * ss:
                out.append((acc[0] // hits, acc[1] // hits, acc[2] // hits, True))
            else:
                out.append((0, 0, 0, False))
    return out


def vga16():
    return [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def palette256():
    pal = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    pal += [(round(i * 255 / 41),) * 3 for i in range(1, 41)]  # 40 greys between the cube's
    assert len(pal) == 256 and len(set(pal)) == 256
    return pal


def nearest(pal, c):
    return min(range(len(pal)), key=lambda i: sum((pal[i][k] - c[k]) ** 2 for k in range(3)))


def dib(n, bpp, pixels):
    """A BITMAPINFOHEADER image with its colour table, XOR bits and AND mask."""
    pal = vga16() if bpp == 4 else palette256() if bpp == 8 else []
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bpp, 0, 0, 0, 0, len(pal), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in pal)
    row_bytes = ((n * bpp + 31) // 32) * 4
    mask_bytes = ((n + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    cache = {}
    for y in reversed(range(n)):  # bottom-up
        row = bytearray(row_bytes)
        mrow = bytearray(mask_bytes)
        for x in range(n):
            r, g, b, opaque = pixels[y * n + x]
            if not opaque:
                mrow[x // 8] |= 0x80 >> (x % 8)
                r = g = b = 0
            if bpp == 24:
                row[x * 3:x * 3 + 3] = bytes((b, g, r))
            else:
                key = (r, g, b)
                if key not in cache:
                    cache[key] = nearest(pal, key)
                i = cache[key] if opaque else 0
                if bpp == 8:
                    row[x] = i
                else:
                    row[x // 2] |= (i << 4) if x % 2 == 0 else i
        xor += row
        mask += mrow
    return header + table + bytes(xor) + bytes(mask)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("Camglimpse.ico")
    images = []
    for bpp in DEPTHS:
        for n in SIZES:
            images.append((n, bpp, dib(n, bpp, render(n, blend=bpp == 24))))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, bpp, blob in images:
        colours = 16 if bpp == 4 else 0
        data += struct.pack("<BBBBHHII", n, n, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, _, blob in images)
    out.write_bytes(data)


if __name__ == "__main__":
    main()
