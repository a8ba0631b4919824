#!/usr/bin/env python3
"""Writes the images of an icon resource as PNG files for the desktop's icon theme: for each
size the .ico holds, its deepest image, with the icon's mask as transparency.
Usage: ico_to_png.py ICON OUTDIR NAME  ->  OUTDIR/<n>x<n>/apps/NAME.png"""
import struct
import sys
import zlib
from pathlib import Path


def entries(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        sys.exit("not an icon file")
    for i in range(count):
        w, h, _colours, _, _planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        yield (w or 256), (h or 256), bpp, data[offset:offset + size]


def decode(blob):
    """The pixels of one BITMAPINFOHEADER image as rows of (r, g, b, a), top row first."""
    if blob[:8] == b"\x89PNG\r\n\x1a\n":
        sys.exit("PNG images inside the icon are not expected")
    (hsize, w, h2, _planes, bpp, compression, _size, _xppm, _yppm, used, _important) = struct.unpack_from(
        "<IiiHHIIiiII", blob, 0)
    if compression != 0:
        sys.exit("compressed icon images are not expected")
    h = h2 // 2
    colours = used or (1 << bpp if bpp <= 8 else 0)
    table = [struct.unpack_from("<BBBB", blob, hsize + 4 * i)[:3] for i in range(colours)]
    pos = hsize + 4 * colours
    row_bytes = ((w * bpp + 31) // 32) * 4
    mask_bytes = ((w + 31) // 32) * 4
    xor = blob[pos:pos + row_bytes * h]
    mask = blob[pos + row_bytes * h:pos + row_bytes * h + mask_bytes * h]
    rows = []
    for y in range(h):  # stored bottom-up
        src = (h - 1 - y)
        row = []
        for x in range(w):
            if bpp == 24:
                b, g, r = xor[src * row_bytes + 3 * x:src * row_bytes + 3 * x + 3]
            elif bpp == 32:
                b, g, r = xor[src * row_bytes + 4 * x:src * row_bytes + 4 * x + 3]
            elif bpp == 8:
                b, g, r = table[xor[src * row_bytes + x]]
            elif bpp == 4:
                byte = xor[src * row_bytes + x // 2]
                b, g, r = table[(byte >> 4) if x % 2 == 0 else (byte & 15)]
            else:
                sys.exit(f"{bpp}-bit icon images are not expected")
            transparent = mask[src * mask_bytes + x // 8] & (0x80 >> (x % 8))
            row.append((r, g, b, 0 if transparent else 255))
        rows.append(row)
    return w, h, rows


def png(w, h, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    icon, outdir, name = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    best = {}
    for w, h, bpp, blob in entries(icon.read_bytes()):
        if w == h and (w not in best or bpp > best[w][0]):
            best[w] = (bpp, blob)
    for n, (_bpp, blob) in sorted(best.items()):
        w, h, rows = decode(blob)
        target = outdir / f"{n}x{n}" / "apps" / f"{name}.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png(w, h, rows))


if __name__ == "__main__":
    main()
