#!/usr/bin/env python3
"""Draws the definition editor's own icons: small flat shapes, 22x22 RGBA, written as PNG."""
import os
import struct
import zlib

SIZE = 22


def png(pixels):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def canvas():
    return [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]


def rect(img, x0, y0, x1, y1, colour):
    for y in range(max(0, y0), min(SIZE, y1)):
        for x in range(max(0, x0), min(SIZE, x1)):
            img[y][x] = colour


def line(img, x0, y0, x1, y1, colour, width=2):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1) * 2
    for i in range(steps + 1):
        x = x0 + (x1 - x0) * i / steps
        y = y0 + (y1 - y0) * i / steps
        rect(img, int(x), int(y), int(x) + width, int(y) + width, colour)


def ok():
    img = canvas()
    green = (30, 150, 40, 255)
    line(img, 3, 11, 8, 16, green, 3)
    line(img, 8, 16, 18, 4, green, 3)
    return img


def cancel():
    img = canvas()
    red = (200, 30, 30, 255)
    line(img, 4, 4, 17, 17, red, 3)
    line(img, 17, 4, 4, 17, red, 3)
    return img


def undo():
    img = canvas()
    blue = (40, 80, 180, 255)
    line(img, 5, 8, 15, 8, blue)
    line(img, 15, 8, 17, 12, blue)
    line(img, 17, 12, 14, 17, blue)
    line(img, 5, 8, 9, 4, blue)
    line(img, 5, 8, 9, 12, blue)
    return img


def editpaste():
    img = canvas()
    rect(img, 4, 3, 17, 20, (150, 100, 50, 255))
    rect(img, 7, 2, 14, 5, (90, 90, 90, 255))
    rect(img, 8, 7, 19, 21, (245, 245, 245, 255))
    for y in (10, 13, 16):
        rect(img, 10, y, 17, y + 1, (120, 120, 120, 255))
    return img


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in (("ok", ok), ("cancel", cancel), ("undo", undo), ("editpaste", editpaste)):
        with open(os.path.join(here, name + ".png"), "wb") as out:
            out.write(png(draw()))
