#!/usr/bin/env python3
"""Draws the program's icons and writes them under assets/files/.

    icons/{screenshot,record,history,settings,quit}.png   16x16 RGBA tray-menu pictures
    app.ico, tray.ico                                       program icon (identical), 16, 20, 24,
                                                            32, 48 and 256 pixels
    icons/app-<n>.png                                       each size of the program icon alone

With --hicolor DIR it writes only the program icon in the sizes of the
desktop's hicolor theme, DIR/<n>x<n>/apps/mivra.png for 16 to 256 pixels
(the Linux package's icons; scripts/package.sh).

The icon files hold the small sizes as 32-bit BMP images and the 256-pixel
one as PNG, the forms Windows expects (its readers take PNG only for the
large image; BMP is what every reader of the small ones accepts).

The pictures are built from simple shapes in pixel coordinates (a pixel (i, j)
covers [i, i+1] x [j, j+1]) and anti-aliased by sampling each pixel on an
8 x 8 grid. Only the standard library is used, so anyone can re-run it:

    python3 tools/make_icons.py
"""

import math
import os
import struct
import sys
import zlib

SIZE = 16
SAMPLES = 8  # per axis and pixel

DARK_GREY = (0x34, 0x34, 0x3B)
RED = (0xD0, 0x3A, 0x34)


# ---- Shapes: functions (x, y) -> bool ----------------------------------------


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        # Distance into the corner square decides; elsewhere it is a plain box.
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r

    return inside


def polygon(points):
    """Convex or concave polygon by the even-odd rule."""

    def inside(x, y):
        result = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y):
                cross = ax + (y - ay) * (bx - ax) / (by - ay)
                if x < cross:
                    result = not result
        return result

    return inside


def stroke(ax, ay, bx, by, width):
    """A line segment with round ends."""
    half = width / 2

    def inside(x, y):
        vx, vy = bx - ax, by - ay
        t = ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)
        t = min(1.0, max(0.0, t))
        px, py = ax + t * vx - x, ay + t * vy - y
        return px * px + py * py <= half * half

    return inside


def arc(cx, cy, r_in, r_out, start_deg, end_deg):
    """Part of a ring. Angles run clockwise from 12 o'clock, as on a clock face."""

    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if not (r_in * r_in <= d2 <= r_out * r_out):
            return False
        a = math.degrees(math.atan2(x - cx, -(y - cy))) % 360
        return (a - start_deg) % 360 <= (end_deg - start_deg) % 360

    return inside


def clock_point(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


# ---- Rasterising ---------------------------------------------------------------


def render(shape, colour):
    """Rows of (r, g, b, a) with alpha from the share of covered samples."""
    rows = []
    for j in range(SIZE):
        row = []
        for i in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    if shape(i + (sx + 0.5) / SAMPLES, j + (sy + 0.5) / SAMPLES):
                        hits += 1
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row.append(colour + (alpha,) if alpha else (0, 0, 0, 0))
        rows.append(row)
    return rows


# ---- The five menu pictures ----------------------------------------------------


def screenshot():
    body = rounded_rect(1, 4.5, 15, 14, 1.6)
    hump = rounded_rect(5, 2.5, 11, 6, 1)
    lens_gap = disc(8, 9.25, 3.4)
    lens = disc(8, 9.25, 2.1)
    flash = rounded_rect(11.8, 6.1, 13.4, 7.3, 0.4)
    return render(union(minus(union(body, hump), lens_gap, flash), lens), DARK_GREY)


def record():
    box = rounded_rect(1, 4, 10, 12, 1.5)
    cone = polygon([(11, 6.5), (15, 4), (15, 12), (11, 9.5)])
    return render(union(box, cone), RED)


def history():
    # Centre and radii on whole pixels keep the rim's outer edges sharp.
    cx, cy = 9, 8
    r_in, r_out = 5.2, 7
    # The rim is open on the left; the arrowhead sits on the upper end of the
    # opening at 9 o'clock and points anticlockwise (down), back in time.
    gap_end = 270
    rim = arc(cx, cy, r_in, r_out, gap_end, 220)
    mid = (r_in + r_out) / 2
    bx, by = clock_point(cx, cy, mid, gap_end)
    a = math.radians(gap_end)
    tangent = (-math.cos(a), -math.sin(a))  # anticlockwise on screen
    normal = (math.sin(a), -math.cos(a))  # outwards
    half_base, length = 3.0, 3.4
    head = polygon([
        (bx + normal[0] * half_base, by + normal[1] * half_base),
        (bx - normal[0] * half_base, by - normal[1] * half_base),
        (bx + tangent[0] * length, by + tangent[1] * length),
    ])
    hands = union(rounded_rect(8, 3.5, 10, 9, 0.5), rounded_rect(8, 7, 12.5, 9, 0.5))
    return render(union(rim, head, hands), DARK_GREY)


def settings():
    cx, cy = 8, 8
    teeth = 8
    r_body, r_tip, r_hole = 5.2, 7.5, 2.4

    def gear(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r <= r_hole or r > r_tip:
            return False
        if r <= r_body:
            return True
        # Teeth narrow a little towards their tips, as on a real wheel.
        step = 2 * math.pi / teeth
        a = math.atan2(dy, dx) + step / 2
        off = abs((a % step) - step / 2) * r
        t = (r - r_body) / (r_tip - r_body)
        return off <= 1.9 - 0.5 * t

    return render(gear, DARK_GREY)


def quit_():
    return render(union(stroke(3.5, 3.5, 12.5, 12.5, 2.2), stroke(12.5, 3.5, 3.5, 12.5, 2.2)), DARK_GREY)


# ---- Program icon --------------------------------------------------------------


PROGRAM_ICON_SIZES = (16, 20, 24, 32, 48, 256)
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def program_icon(size=SIZE):
    """A black square frame with a white edge either side, so it shows on light
    and dark task bars alike; two notches cut into the outer half of each side.

    Drawn for each size on whole pixels rather than scaled, so every size is
    as sharp as the 16-pixel one: each edge is `unit` pixels wide (one at 16),
    the black band two units, and the notches sit where they sit at 16."""
    black, white, clear = (0, 0, 0, 255), (255, 255, 255, 255), (0, 0, 0, 0)
    unit = max(1, round(size / 16))
    last = size - 1
    # The notches span pixels 5-6 and 9-10 of 16: [5/16, 7/16) of the side and
    # its mirror image, rounded to whole pixels.
    start, end = round(5 * size / 16), round(7 * size / 16)
    notched = set(range(start, end)) | set(range(size - end, size - start))
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            ring = min(x, y, last - x, last - y)  # 0 on the outermost pixels
            along = x if ring in (y, last - y) else y  # position along that side
            band = ring // unit  # 0 outer edge, 1-2 black band, 3 inner edge
            if band in (0, 3):
                row.append(white)
            elif band == 1 and along in notched:
                row.append(white)
            elif band in (1, 2):
                row.append(black)
            else:
                row.append(clear)
        rows.append(row)
    return rows


# ---- Files ---------------------------------------------------------------------


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_entry(rows):
    """One 32-bit image in the icon's BMP form: the header with twice the
    height, the pixels bottom row first, then the AND mask."""
    h, w = len(rows), len(rows[0])
    mask_stride = ((w + 31) // 32) * 4
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:  # the AND mask marks transparent pixels for old readers
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + xor + bytes(mask)


def ico_bytes(images):
    """An icon file of the images, smallest first: PNG for 256 pixels (the
    form Windows takes for that size, which BMP would make 256 KB), BMP for
    the others."""
    header = struct.pack("<HHH", 0, 1, len(images))
    entries, data = b"", b""
    offset = 6 + 16 * len(images)
    for rows in images:
        h, w = len(rows), len(rows[0])
        image = png_bytes(rows) if w >= 256 else bmp_entry(rows)
        # Width and height 0 stand for 256.
        entries += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


def write_hicolor(folder):
    for n in HICOLOR_SIZES:
        apps = os.path.join(folder, "%dx%d" % (n, n), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "mivra.png"), "wb") as f:
            f.write(png_bytes(program_icon(n)))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--hicolor":
        write_hicolor(sys.argv[2])
        return
    if len(sys.argv) != 1:
        sys.exit("usage: make_icons.py [--hicolor FOLDER]")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "files")
    os.makedirs(os.path.join(root, "icons"), exist_ok=True)
    pictures = {
        "screenshot": screenshot,
        "record": record,
        "history": history,
        "settings": settings,
        "quit": quit_,
    }
    for name, draw in pictures.items():
        with open(os.path.join(root, "icons", name + ".png"), "wb") as f:
            f.write(png_bytes(draw()))
    sizes = {n: program_icon(n) for n in PROGRAM_ICON_SIZES}
    for n, rows in sizes.items():
        with open(os.path.join(root, "icons", "app-%d.png" % n), "wb") as f:
            f.write(png_bytes(rows))
    ico = ico_bytes(list(sizes.values()))
    for name in ("app.ico", "tray.ico"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(ico)


if __name__ == "__main__":
    main()
