#!/usr/bin/env python3
"""Compares two 8-bit RGBA PNG images (as skeln-host writes them) on premultiplied values.

Prints the largest channel difference and the number of channels beyond the tolerance;
exits 1 when any channel is beyond it or the sizes differ. Standard library only.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                raise SystemExit(f"{path}: only 8-bit RGBA without interlacing is read")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], (prev[i - 4] if i >= 4 else 0)
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit("usage: compare-images.py A.png B.png [TOLERANCE]")
    tolerance = int(sys.argv[3]) if len(sys.argv) == 4 else 3
    wa, ha, a = read_png(sys.argv[1])
    wb, hb, b = read_png(sys.argv[2])
    if (wa, ha) != (wb, hb):
        print(f"sizes differ: {wa}x{ha} and {wb}x{hb}")
        return 1
    worst = beyond = 0
    for ra, rb in zip(a, b):
        for x in range(0, wa * 4, 4):
            pa = [ra[x + c] * ra[x + 3] // 255 for c in range(3)] + [ra[x + 3]]
            pb = [rb[x + c] * rb[x + 3] // 255 for c in range(3)] + [rb[x + 3]]
            for u, v in zip(pa, pb):
                d = abs(u - v)
                worst = max(worst, d)
                beyond += d > tolerance
    print(f"largest difference {worst}, {beyond} channels beyond {tolerance}")
    return 1 if beyond else 0


if __name__ == "__main__":
    sys.exit(main())
