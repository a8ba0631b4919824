#!/usr/bin/env python3
"""Draws the program's icon from its design (the shapes in res/make_icon.py) at the sizes a desktop
shows large: PNGs with soft edges, and a scalable SVG.
Usage: icon_from_design.py OUT_DIR NAME SIZE... (writes OUT_DIR/SIZExSIZE/apps/NAME.png and
OUT_DIR/scalable/apps/NAME.svg)"""
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "res"))
import make_icon  # noqa: E402  (the design: SHAPES on a 16-unit grid, and `inside`)


def rgba(n):
    """n*n pixels as RGBA rows, each pixel's colour and coverage from 4x4 samples."""
    ss = 4
    rows = []
    for py in range(n):
        row = bytearray()
        for px in range(n):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(ss):
                for sx in range(ss):
                    x = (px + (sx + 0.5) / ss) * 16.0 / n
                    y = (py + (sy + 0.5) / ss) * 16.0 / n
                    colour = None
                    for shape, p, c in make_icon.SHAPES:
                        if make_icon.inside(shape, p, x, y):
                            colour = c
                    if colour:
                        hits += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if hits:
                row += bytes((acc[0] // hits, acc[1] // hits, acc[2] // hits,
                              round(255 * hits / (ss * ss))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(n, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def svg():
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">']
    for shape, p, c in make_icon.SHAPES:
        fill = "#%02x%02x%02x" % c
        if shape == "circle":
            cx, cy, r = p
            out.append(f'  <circle cx="{cx:g}" cy="{cy:g}" r="{r:g}" fill="{fill}"/>')
        else:
            x0, y0, x1, y1, r = p
            out.append(f'  <rect x="{x0:g}" y="{y0:g}" width="{x1 - x0:g}" height="{y1 - y0:g}" '
                       f'rx="{r:g}" fill="{fill}"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    out, name = Path(sys.argv[1]), sys.argv[2]
    for n in map(int, sys.argv[3:]):
        d = out / f"{n}x{n}" / "apps"
        d.mkdir(parents=True, exist_ok=True)
        (d / f"{name}.png").write_bytes(png(n, rgba(n)))
    d = out / "scalable" / "apps"
    d.mkdir(parents=True, exist_ok=True)
    (d / f"{name}.svg").write_text(svg())


if __name__ == "__main__":
    main()
