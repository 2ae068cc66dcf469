#!/usr/bin/env python3
"""Draws the program's generated icons: small flat shapes, 22x22 RGBA, written as PNG beside this script."""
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


def outline(img, x0, y0, x1, y1, colour):
    rect(img, x0, y0, x1, y0 + 1, colour)
    rect(img, x0, y1 - 1, x1, y1, colour)
    rect(img, x0, y0, x0 + 1, y1, colour)
    rect(img, x1 - 1, y0, x1, y1, colour)


def disc(img, cx, cy, r, colour, inner=0):
    for y in range(SIZE):
        for x in range(SIZE):
            d = (x - cx) ** 2 + (y - cy) ** 2
            if inner ** 2 <= d <= r ** 2:
                img[y][x] = colour


def page(colour):
    img = canvas()
    rect(img, 4, 2, 18, 20, (255, 255, 255, 255))
    outline(img, 4, 2, 18, 20, (60, 60, 60, 255))
    rect(img, 7, 6, 15, 9, colour)
    rect(img, 7, 11, 15, 13, colour)
    rect(img, 7, 15, 13, 17, colour)
    return img


def folder(colour):
    img = canvas()
    rect(img, 2, 5, 9, 8, colour)
    rect(img, 2, 7, 20, 18, colour)
    outline(img, 2, 7, 20, 18, (70, 50, 20, 255))
    return img


def arrow(colour, down):
    img = canvas()
    rect(img, 3, 16, 19, 19, (90, 90, 90, 255))
    rect(img, 9, 3 if down else 7, 13, 11 if down else 15, colour)
    for i in range(6):
        y = (11 + i) if down else (7 - i)
        rect(img, 5 + i, y, 17 - i, y + 1, colour)
    return img


def cross():
    img = canvas()
    for i in range(4, 18):
        rect(img, i - 1, i - 1, i + 2, i + 2, (200, 20, 20, 255))
        rect(img, 21 - i - 2, i - 1, 21 - i + 1, i + 2, (200, 20, 20, 255))
    return img


def magnifier():
    img = canvas()
    disc(img, 9, 9, 6, (40, 40, 40, 255), inner=4)
    disc(img, 9, 9, 4, (180, 220, 255, 255))
    for i in range(6):
        rect(img, 13 + i, 13 + i, 16 + i, 16 + i, (40, 40, 40, 255))
    return img


def eye():
    img = canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            d = ((x - 11) / 10.0) ** 2 + ((y - 11) / 6.0) ** 2
            if d <= 0.7:
                img[y][x] = (255, 255, 255, 255)
            elif d <= 1:
                img[y][x] = (40, 40, 40, 255)
    disc(img, 11, 11, 4, (30, 90, 200, 255))
    disc(img, 11, 11, 1, (0, 0, 0, 255))
    return img


def circular():
    img = canvas()
    disc(img, 11, 11, 8, (30, 140, 60, 255), inner=6)
    rect(img, 11, 1, 19, 11, (0, 0, 0, 0))
    for i in range(5):
        rect(img, 12 + i, 3 + i, 21 - i, 4 + i, (30, 140, 60, 255))
    return img


def lod_mark():
    img = canvas()
    rect(img, 2, 2, 20, 20, (220, 240, 220, 255))
    outline(img, 2, 2, 20, 20, (30, 130, 50, 255))
    rect(img, 6, 5, 10, 17, (30, 130, 50, 255))
    rect(img, 6, 13, 16, 17, (30, 130, 50, 255))
    return img


def two_pages():
    img = canvas()
    for x0, y0 in ((3, 2), (8, 7)):
        rect(img, x0, y0, x0 + 11, y0 + 13, (250, 250, 250, 255))
        outline(img, x0, y0, x0 + 11, y0 + 13, (90, 90, 90, 255))
    return img


def mirrored(img):
    return [list(reversed(row)) for row in img]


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


def editpaste():
    img = canvas()
    rect(img, 4, 3, 17, 20, (150, 100, 50, 255))
    rect(img, 7, 2, 14, 5, (90, 90, 90, 255))
    rect(img, 8, 7, 19, 21, (245, 245, 245, 255))
    for y in (10, 13, 16):
        rect(img, 10, y, 17, y + 1, (120, 120, 120, 255))
    return img


def paste():
    # A clipboard with a copied page on it.
    img = canvas()
    rect(img, 3, 3, 16, 20, (150, 100, 50, 255))
    rect(img, 6, 1, 13, 5, (90, 90, 90, 255))
    rect(img, 9, 8, 20, 21, (250, 250, 250, 255))
    outline(img, 9, 8, 20, 21, (90, 90, 90, 255))
    return img


def centre():
    # Cross hairs over a target: the view moves to the object.
    img = canvas()
    red = (200, 40, 40, 255)
    disc(img, 11, 11, 8, red, inner=6)
    disc(img, 11, 11, 2, red)
    rect(img, 10, 0, 12, 7, (40, 40, 40, 255))
    rect(img, 10, 15, 12, 22, (40, 40, 40, 255))
    rect(img, 0, 10, 7, 12, (40, 40, 40, 255))
    rect(img, 15, 10, 22, 12, (40, 40, 40, 255))
    return img


def reset_angle():
    # A turning arrow back to an upright line: the rotation set to none.
    img = mirrored(circular())
    rect(img, 10, 5, 12, 18, (40, 40, 40, 255))
    return img


def definition_page():
    # A page of definition lines.
    img = page((70, 70, 200, 255))
    for y in (9, 12, 15):
        rect(img, 7, y, 16, y + 1, (70, 70, 200, 255))
    return img


ICONS = {
    "dff.png": page((0, 0, 151, 255)),
    "txd.png": page((0, 151, 0, 255)),
    "col.png": page((151, 0, 0, 255)),
    "ipl.png": page((151, 80, 0, 255)),
    "filenew.png": page((120, 120, 120, 255)),
    "folder.png": folder((230, 190, 90, 255)),
    "folderred.png": folder((220, 40, 40, 255)),
    "fileopen.png": folder((120, 170, 230, 255)),
    "import.png": arrow((30, 110, 210, 255), True),
    "export.png": arrow((210, 120, 30, 255), False),
    "delete.png": cross(),
    "find.png": magnifier(),
    "preview.png": eye(),
    "rebuild.png": circular(),
    # The definition panel's "new" buttons and its mark for LOD models.
    "new.png": page((40, 110, 210, 255)),
    "lod.png": lod_mark(),
    # The placement panel's "Duplicate" and its file list's "Undo".
    "copy.png": two_pages(),
    "undo.png": mirrored(circular()),
    # The definition editor's OK, Cancel and "Add to Map".
    "ok.png": ok(),
    "cancel.png": cancel(),
    "editpaste.png": editpaste(),
    # The map's object menu and the placement window's tool bar.
    "paste.png": paste(),
    "centre.png": centre(),
    "rangle.png": reset_angle(),
    "ide.png": definition_page(),
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, pixels in ICONS.items():
        with open(os.path.join(here, name), "wb") as out:
            out.write(png(pixels))
