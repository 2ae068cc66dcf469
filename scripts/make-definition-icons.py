#!/usr/bin/env python3
"""Draws the small PNG icons of the definition panel into editor/images (16 x 16, RGBA)."""
import os
import struct
import sys
import zlib

SIZE = 16


def png(pixels):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def canvas():
    return [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]


def rect(p, x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            p[y][x] = colour


def frame(p, x0, y0, x1, y1, colour):
    for x in range(x0, x1 + 1):
        p[y0][x] = p[y1][x] = colour
    for y in range(y0, y1 + 1):
        p[y][x0] = p[y][x1] = colour


DARK = (40, 40, 40, 255)
WHITE = (250, 250, 250, 255)


def page(accent):
    p = canvas()
    rect(p, 3, 1, 12, 14, WHITE)
    frame(p, 3, 1, 12, 14, DARK)
    for y in range(1, 5):  # folded corner
        for x in range(13 - (5 - y), 13):
            p[y][x] = (0, 0, 0, 0)
    for i in range(4):
        p[1 + i][8 + i] = DARK
    for y in (6, 8, 10, 12):
        rect(p, 5, y, 10, y, accent)
    return p


def folder(fill):
    p = canvas()
    rect(p, 1, 3, 6, 4, fill)
    rect(p, 1, 5, 14, 13, fill)
    frame(p, 1, 5, 14, 13, DARK)
    return p


def cross():
    p = canvas()
    red = (200, 30, 30, 255)
    for i in range(2, 14):
        for d in (-1, 0, 1):
            if 0 <= i + d < SIZE:
                p[i][i + d] = red
                p[i][15 - i - d] = red
    return p


def floppy():
    p = canvas()
    rect(p, 1, 1, 14, 14, (40, 70, 160, 255))
    rect(p, 4, 2, 11, 6, WHITE)
    rect(p, 4, 9, 11, 14, (200, 200, 200, 255))
    frame(p, 1, 1, 14, 14, DARK)
    return p


def magnifier():
    p = canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            d = (x - 6) ** 2 + (y - 6) ** 2
            if 12 <= d <= 24:
                p[y][x] = DARK
            elif d < 12:
                p[y][x] = (170, 210, 250, 255)
    for i in range(10, 15):
        rect(p, i - 1, i, i, i, (120, 80, 30, 255))
    return p


def pencil():
    p = canvas()
    for i in range(3, 13):
        rect(p, 15 - i - 1, i, 15 - i + 1, i, (230, 180, 40, 255))
    rect(p, 1, 13, 3, 14, DARK)
    return p


def lod():
    p = canvas()
    green = (40, 150, 60, 255)
    rect(p, 1, 1, 14, 14, (220, 240, 220, 255))
    frame(p, 1, 1, 14, 14, green)
    rect(p, 4, 3, 6, 12, green)
    rect(p, 4, 10, 11, 12, green)
    return p


ICONS = {
    "new.png": lambda: page((80, 140, 220, 255)),
    "filenew.png": lambda: page((170, 170, 170, 255)),
    "delete.png": cross,
    "filesave.png": floppy,
    "find.png": magnifier,
    "edit.png": pencil,
    "folder.png": lambda: folder((240, 200, 70, 255)),
    "folderred.png": lambda: folder((220, 50, 40, 255)),
    "lod.png": lod,
}

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "editor", "images")
    os.makedirs(out, exist_ok=True)
    for name, draw in ICONS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(draw()))
