#!/usr/bin/env python3
"""Writes the Windows program icon (one 16 x 16 image, 32 bits per pixel) from the XPM picture
that the Linux window shows, so that both builds show the same picture.

Usage: make-windows-icon.py [platform/wx/app_icon.h] [app/win32/lumen-updater.ico]
"""
import re
import struct
import sys


def read_xpm(path):
    strings = re.findall(r'^"(.*)",?\s*(?:};)?\s*$', open(path, encoding="utf-8").read(), re.M)
    width, height, colours, per_pixel = map(int, strings[0].split())
    palette = {}
    for line in strings[1 : 1 + colours]:
        key, value = line[:per_pixel], line[per_pixel:].split()[-1]
        if value.lower() == "none":
            palette[key] = (0, 0, 0, 0)
        else:
            rgb = int(value.lstrip("#"), 16)
            palette[key] = (rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF, 0xFF)
    rows = strings[1 + colours : 1 + colours + height]
    return width, height, [
        [palette[row[x * per_pixel : (x + 1) * per_pixel]] for x in range(width)] for row in rows
    ]


def ico(width, height, pixels):
    # The image is a DIB of twice the height: the colours bottom-up, then the 1-bit mask.
    colour = b"".join(
        struct.pack("BBBB", b, g, r, a) for row in reversed(pixels) for (r, g, b, a) in row
    )
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (mask_stride * 8 - 1 - x)
        mask += bits.to_bytes(mask_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    image = header + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "platform/wx/app_icon.h"
    target = sys.argv[2] if len(sys.argv) > 2 else "app/win32/lumen-updater.ico"
    with open(target, "wb") as out:
        out.write(ico(*read_xpm(source)))


if __name__ == "__main__":
    main()
