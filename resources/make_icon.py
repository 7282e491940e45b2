#!/usr/bin/env python3
"""Draws the program icon and writes it as vuq.ico beside this script.

The motif: a barcode on a white label, crossed by a red scan line, on a
rounded blue tile. Six images, 256, 128, 64, 48, 32 and 16 pixels square,
32 bits per pixel with alpha; the 256 px image is stored as PNG (as Windows
Vista and later expect), the others as DIBs with their AND mask, which every
reader of icons understands. Only the standard library is used, and the
output is the same on every run.

    python3 resources/make_icon.py [output.ico]
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (256, 128, 64, 48, 32, 16)
SUBSAMPLES = 4  # per axis, for anti-aliased edges

TILE_TOP = (0x2E, 0x86, 0xD1)
TILE_BOTTOM = (0x17, 0x4A, 0x8C)
LABEL = (0xFF, 0xFF, 0xFF)
INK = (0x1B, 0x1B, 0x1F)
SCAN = (0xE5, 0x39, 0x35)

# Bars and gaps of the barcode, alternating, starting with a bar, in modules.
BAR_PATTERN = (2, 1, 1, 1, 3, 1, 1, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2)


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x < right and top <= y < bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def bar_edges(left, right):
    total = sum(BAR_PATTERN)
    edges = []
    position = left
    for index, modules in enumerate(BAR_PATTERN):
        width = (right - left) * modules / total
        if index % 2 == 0:
            edges.append((position, position + width))
        position += width
    return edges


BARS = bar_edges(0.27, 0.73)


def sample(x, y):
    """The colour and coverage at (x, y) in the unit square, as RGBA floats."""
    layers = []
    if inside_rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2):
        t = (y - 0.04) / 0.92
        layers.append((tuple(a + (b - a) * t for a, b in zip(TILE_TOP, TILE_BOTTOM)), 1.0))
    if inside_rounded_rect(x, y, 0.18, 0.24, 0.82, 0.76, 0.06):
        layers.append((LABEL, 1.0))
        if 0.31 <= y < 0.69 and any(a <= x < b for a, b in BARS):
            layers.append((INK, 1.0))
    if 0.475 <= y < 0.525 and 0.1 <= x < 0.9:
        layers.append((SCAN, 0.92))
    r = g = b = a = 0.0
    for colour, alpha in layers:  # "over", bottom to top, premultiplied
        r = colour[0] * alpha + r * (1 - alpha)
        g = colour[1] * alpha + g * (1 - alpha)
        b = colour[2] * alpha + b * (1 - alpha)
        a = alpha + a * (1 - alpha)
    return r, g, b, a


def render(size):
    """Rows of (r, g, b, a) byte tuples, top row first."""
    rows = []
    n = SUBSAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    sr, sg, sb, sa = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    r, g, b, a = r + sr, g + sg, b + sb, a + sa
            count = n * n
            alpha = a / count
            if alpha <= 0:
                row.append((0, 0, 0, 0))
            else:  # back from premultiplied to straight alpha
                row.append((round(r / count / alpha), round(g / count / alpha), round(b / count / alpha),
                            round(alpha * 255)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(rows):
    size = len(rows)
    # BITMAPINFOHEADER; the height counts the colour image and the mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row_bytes = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:  # transparent where the alpha is zero
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon():
    images = [png(render(size)) if size == 256 else dib(render(size)) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("vuq.ico")
    target.write_bytes(icon())


if __name__ == "__main__":
    main()
