#!/usr/bin/env python3
"""Writes the desktop icons, quorvin-<size>.png for the hicolor sizes, into
icons/ beside this script, from the images of the Windows icon
(resources/vuq.ico, drawn by resources/make_icon.py): the same artwork,
pixel for pixel. Run it again whenever the icon changes.

    python3 packaging/linux/make_icons.py
"""

import struct
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "resources"))
import make_icon  # noqa: E402


def desktop_icons(data):
    """{size: PNG bytes} for each image of an .ico file's bytes."""
    _, _, count = struct.unpack_from("<HHH", data)
    icons = {}
    for index in range(count):
        side, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        image = data[offset:offset + length]
        icons[side or 256] = image if image.startswith(b"\x89PNG") else make_icon.png(dib_rows(image))
    return icons


def dib_rows(image):
    """Rows of (r, g, b, a), top row first, of a 32-bit DIB as icons hold it:
    bottom row first, BGRA, then the AND mask, which the alpha makes redundant."""
    header, width, _, _, bits = struct.unpack_from("<IiiHH", image)
    assert bits == 32, "only 32-bit images are expected"
    rows = []
    for y in range(width):
        row = image[header + y * width * 4:header + (y + 1) * width * 4]
        rows.append([(row[x + 2], row[x + 1], row[x], row[x + 3]) for x in range(0, len(row), 4)])
    return list(reversed(rows))


def icon_file():
    return (HERE.parent.parent / "resources" / "vuq.ico").read_bytes()


def main():
    target = HERE / "icons"
    target.mkdir(exist_ok=True)
    for size, icon in desktop_icons(icon_file()).items():
        (target / f"quorvin-{size}.png").write_bytes(icon)


if __name__ == "__main__":
    main()
