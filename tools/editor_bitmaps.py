#!/usr/bin/env python3
"""Draws the editor's element icons as PNG strips of 16x16 images on white
(the mask colour): bitmap 151 with the element icons 0 to 110, and
bitmaps 131 to 142 with the overlay marks (131 to 140) and two more icons,
and the tool bar's buttons (bitmap 128).
The same element pictures go to the reports as GIF files named by their
image-list index (white transparent): data/ReportOutput/images, beside the
pages that the report library writes and that refer to images/<icon>.gif.
Run from the repository's root: python3 tools/editor_bitmaps.py"""
import colorsys
import os
import struct
import zlib

OUT = "editor/resources"
REPORT_IMAGES = "data/ReportOutput/images"
WHITE = (255, 255, 255)


def png(path, width, height, pixels):
    raw = b"".join(b"\0" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def lzw(indices, min_size):
    """GIF's variable-length LZW code stream of the colour indices."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    acc = bits = 0

    def emit(code, size):
        nonlocal acc, bits
        acc |= code << bits
        bits += size
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    def fresh():
        return {(i,): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, size = fresh()
    emit(clear, size)
    word = ()
    for k in indices:
        longer = word + (k,)
        if longer in table:
            word = longer
            continue
        emit(table[word], size)
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
            # The decoder adds its entries one code later, so it widens its
            # codes when the entry after this one is due.
            if next_code - 1 == (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, next_code, size = fresh()
        word = (k,)
    if word:
        emit(table[word], size)
    emit(end, size)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(path, width, height, pixels, transparent=WHITE):
    palette = []
    for p in pixels:
        if p not in palette:
            palette.append(p)
    depth = 1
    while (1 << depth) < len(palette):
        depth += 1
    table = palette + [(0, 0, 0)] * ((1 << depth) - len(palette))
    min_size = max(2, depth)
    data = lzw([palette.index(p) for p in pixels], min_size)
    with open(path, "wb") as f:
        f.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80 | (depth - 1), 0, 0))
        f.write(b"".join(bytes(c) for c in table))
        if transparent in palette:
            f.write(b"\x21\xF9\x04\x01\x00\x00" + bytes([palette.index(transparent)]) + b"\x00")
        f.write(b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0))
        f.write(bytes([min_size]))
        for at in range(0, len(data), 255):
            block = data[at:at + 255]
            f.write(bytes([len(block)]) + block)
        f.write(b"\x00\x3B")


def colour(i, count):
    r, g, b = colorsys.hsv_to_rgb((i * 0.381966) % 1.0, 0.65, 0.55 + 0.35 * ((i // 7) % 2))
    return (int(r * 255), int(g * 255), int(b * 255))


def shape(kind, x, y):
    cx, cy = x - 7.5, y - 7.5
    if kind == 0:   # square
        return 1 <= x <= 14 and 2 <= y <= 13
    if kind == 1:   # disc
        return cx * cx + cy * cy <= 42
    if kind == 2:   # diamond
        return abs(cx) + abs(cy) <= 7.5
    return y >= 2 and abs(cx) <= (y - 1) * 0.55   # triangle


def icon(i, count):
    fill = colour(i, count)
    dark = tuple(c // 2 for c in fill)
    kind = i % 4
    img = []
    for y in range(16):
        for x in range(16):
            inside = shape(kind, x, y)
            edge = inside and not all(shape(kind, x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            img.append(dark if edge else fill if inside else WHITE)
    # A light stripe per tens so neighbours differ at a glance.
    for k in range((i // 10) % 5):
        img[(12 - 2 * k) * 16 + 12] = (250, 250, 210)
    return img


def strip(images):
    width = 16 * len(images)
    pixels = []
    for y in range(16):
        for img in images:
            pixels.extend(img[y * 16:(y + 1) * 16])
    return width, pixels


def mark(n):
    """Overlay n: a small sign in the lower left corner, the rest white."""
    img = [WHITE] * 256
    colours = [(200, 0, 0), (0, 120, 0), (0, 0, 200), (220, 140, 0), (120, 0, 160),
               (0, 140, 160), (90, 90, 90), (200, 0, 120), (0, 0, 0), (140, 90, 20)]
    c = colours[(n - 1) % len(colours)]
    for y in range(10, 16):
        for x in range(0, 6):
            if (x - 2.5) ** 2 + (y - 12.5) ** 2 <= 7.5 or (n % 2 == 0 and x == y - 10):
                img[y * 16 + x] = c
    return img


def toolbar():
    """Bitmap 128: new, open, save and about."""
    def draw(test, fill):
        return [fill if test(x, y) else WHITE for y in range(16) for x in range(16)]
    page = draw(lambda x, y: 3 <= x <= 12 and 1 <= y <= 14 and not (x > 9 and y < 4), (90, 90, 200))
    folder = draw(lambda x, y: (1 <= x <= 14 and 5 <= y <= 13) or (1 <= x <= 6 and y == 4), (210, 170, 40))
    disk = draw(lambda x, y: 1 <= x <= 14 and 1 <= y <= 14 and not (4 <= x <= 11 and 2 <= y <= 6), (40, 40, 120))
    about = draw(lambda x, y: (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 49 and not (x in (7, 8) and y in (4, 7, 8, 9, 11)), (0, 120, 0))
    return [page, folder, disk, about]


def main():
    w, p = strip(toolbar())
    png(f"{OUT}/toolbar128.png", w, 16, p)
    count = 111
    w, p = strip([icon(i, count) for i in range(count)])
    png(f"{OUT}/bitmap151.png", w, 16, p)
    for n in range(1, 11):
        w, p = strip([mark(n)])
        png(f"{OUT}/bitmap{130 + n}.png", w, 16, p)
    for n, i in ((141, 111), (142, 112)):
        w, p = strip([icon(i, count)])
        png(f"{OUT}/bitmap{n}.png", w, 16, p)
    # In the editor's image list the overlay marks take the indices 111 to
    # 120, and the two more icons follow them.
    os.makedirs(REPORT_IMAGES, exist_ok=True)
    for index in list(range(count)) + [121, 122]:
        gif(f"{REPORT_IMAGES}/{index}.gif", 16, 16, icon(index if index < count else index - 10, count))


if __name__ == "__main__":
    main()
