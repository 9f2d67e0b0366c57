#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24/32-bit ZPixmap) to PNG, for screenshots
taken under Xvfb: xwd -root -silent | scripts/xwd2png.py out.png"""
import struct
import sys
import zlib


def main():
    data = sys.stdin.buffer.read() if len(sys.argv) < 3 else open(sys.argv[2], "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, _, width, height = fields[:6]
    byte_order, bpp, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14:17]
    ncolors = fields[19]
    pixels = data[header_size + ncolors * 12:]
    if bpp not in (24, 32):
        sys.exit("only 24/32-bit dumps are supported")
    step = bpp // 8
    rows = []
    shift = lambda m: (m & -m).bit_length() - 1
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    for y in range(height):
        line = pixels[y * bytes_per_line:(y + 1) * bytes_per_line]
        out = bytearray(b"\x00")
        for x in range(width):
            p = int.from_bytes(line[x * step:(x + 1) * step], "little" if byte_order == 0 else "big")
            out += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
        rows.append(bytes(out))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    open(sys.argv[1], "wb").write(png)


if __name__ == "__main__":
    main()
