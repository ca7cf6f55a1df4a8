#!/usr/bin/env python3
"""Draws the example show's pictures as PNG files beside this script, with Python's own zlib:
a dusk gradient, a moon on a night sky and a row of stage lights. Run it again to remake them."""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 320, 180
here = os.path.dirname(os.path.abspath(__file__))


def write_png(name, pixel):
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # no filter
        for x in range(WIDTH):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)  # 8-bit RGB
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
           + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
    with open(os.path.join(here, name), "wb") as out:
        out.write(png)


def mix(a, b, t):
    return bytes(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def dusk(x, y):
    return mix((255, 170, 80), (40, 20, 90), y / (HEIGHT - 1))


def moon(x, y):
    if math.hypot(x - 220, y - 70) < 36:
        return bytes((240, 236, 210))
    return mix((10, 14, 40), (30, 40, 90), y / (HEIGHT - 1))


def lights(x, y):
    for i, colour in enumerate(((255, 60, 60), (255, 200, 40), (60, 200, 255), (120, 255, 120))):
        if math.hypot(x - (40 + 80 * i), y - 90) < 24:
            return bytes(colour)
    return bytes((20, 20, 20))


write_png("dusk.png", dusk)
write_png("moon.png", moon)
write_png("lights.png", lights)
