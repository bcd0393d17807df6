#!/usr/bin/env python3
"""Draws the launcher's own pictures into external/tarsel-ui/assets/img.

The pictures are plain shapes, so they are drawn here rather than kept as
hand-made files: the handheld pad art (24-bit, the top-left colour is the
key colour the launcher makes transparent), the box art, the four verdict
icons and the memory card (32-bit with alpha). Each shape is sampled 4 x 4
times per pixel for smooth edges. Run it again after changing a shape and
commit the pictures it writes.

    python3 scripts/draw_launcher_art.py [output folder]
"""

import math
import os
import struct
import sys

SAMPLES = 4


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.px = [list(background) for _ in range(width * height)]

    def fill(self, shape, colour, box=None):
        """Blends `colour` (r, g, b[, a]) over the pixels `shape` covers."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        alpha = colour[3] / 255.0 if len(colour) > 3 else 1.0
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if shape(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES):
                            hits += 1
                if hits == 0:
                    continue
                cover = alpha * hits / (SAMPLES * SAMPLES)
                p = self.px[y * self.width + x]
                for i in range(3):
                    p[i] = round(p[i] + (colour[i] - p[i]) * cover)
                if len(p) > 3:
                    p[3] = round(p[3] + (255 - p[3]) * cover)

    def write_tga(self, path):
        """Uncompressed true-colour TGA, top-left origin."""
        depth = len(self.px[0]) * 8
        header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, self.width, self.height,
                             depth, 0x20 | (8 if depth == 32 else 0))
        body = bytearray()
        for p in self.px:
            body += bytes((p[2], p[1], p[0]) + ((p[3],) if depth == 32 else ()))
        with open(path, "wb") as f:
            f.write(header + body)


# Close to the cards the art sits on, so the smoothed edges blend into them.
KEY = (20, 18, 36)
BODY = (118, 108, 196)
BODY_EDGE = (84, 76, 150)
SCREEN_FRAME = (40, 38, 62)
SCREEN = (150, 170, 160)
BUTTON = (52, 48, 84)
BUTTON_LIGHT = (226, 222, 246)


def pad_gba():
    """A wide handheld: shoulders, screen, cross pad, two face buttons and
    the two small centre buttons, on the key colour."""
    c = Canvas(240, 156, KEY)
    c.fill(rounded_rect(20, 8, 78, 40, 12), BODY_EDGE)     # L shoulder
    c.fill(rounded_rect(162, 8, 220, 40, 12), BODY_EDGE)   # R shoulder
    body = union(rounded_rect(44, 16, 196, 148, 22), circle(52, 82, 50), circle(188, 82, 50))
    c.fill(body, BODY_EDGE)
    inner = union(rounded_rect(46, 18, 194, 146, 20), circle(52, 82, 48), circle(188, 82, 48))
    c.fill(inner, BODY)
    c.fill(rounded_rect(70, 30, 170, 116, 8), SCREEN_FRAME)
    c.fill(rounded_rect(80, 38, 160, 108, 3), SCREEN)
    # Cross pad.
    c.fill(union(rounded_rect(22, 74, 58, 90, 3), rounded_rect(32, 64, 48, 100, 3)), BUTTON)
    c.fill(circle(40, 82, 4), (70, 66, 108))
    # Face buttons: B lower left of A.
    c.fill(circle(194, 90, 10), BUTTON)
    c.fill(circle(216, 74, 10), BUTTON)
    c.fill(circle(191, 87, 3), (88, 82, 130))
    c.fill(circle(213, 71, 3), (88, 82, 130))
    # Select and start below the screen.
    c.fill(rounded_rect(96, 128, 114, 135, 3.5), BUTTON)
    c.fill(rounded_rect(126, 128, 144, 135, 3.5), BUTTON)
    return c


def boxart():
    """A portrait box: the accent gradient, a frame, and the play mark."""
    w, h = 200, 280
    c = Canvas(w, h, (0, 0, 0))
    top, bottom = (44, 38, 96), (14, 12, 28)
    for y in range(h):
        t = y / (h - 1)
        colour = tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3))
        for x in range(w):
            c.px[y * w + x] = list(colour)
    c.fill(rounded_rect(10, 10, 190, 270, 10), (118, 108, 196, 60))
    c.fill(rounded_rect(16, 16, 184, 264, 8), (20, 18, 40, 200))
    c.fill(circle(100, 120, 56), (118, 108, 196))
    c.fill(circle(100, 120, 48), (38, 34, 78))
    triangle = lambda x, y: x >= 84 and abs(y - 120) <= (124 - x) * 0.62 and x <= 124
    c.fill(triangle, (226, 222, 246))
    for i, width in enumerate((120, 88, 104)):
        c.fill(rounded_rect(100 - width / 2, 204 + i * 16, 100 + width / 2, 212 + i * 16, 4),
               (118, 108, 196, 200 - i * 50))
    return c


def verdict(colour, mark):
    c = Canvas(32, 32, (0, 0, 0, 0))
    c.fill(circle(16, 16, 14), colour + (255,))
    white = (255, 255, 255, 255)
    if mark == "ok":
        c.fill(union(segment(9, 16.5, 14, 21.5, 3.4), segment(14, 21.5, 23, 11, 3.4)), white)
    elif mark == "warn":
        c.fill(segment(16, 8.5, 16, 18.5, 3.6), white)
        c.fill(circle(16, 23.5, 2.2), white)
    elif mark == "bad":
        c.fill(union(segment(10.5, 10.5, 21.5, 21.5, 3.4), segment(21.5, 10.5, 10.5, 21.5, 3.4)),
               white)
    else:
        c.fill(segment(10, 16, 22, 16, 3.4), white)
    return c


def memcard():
    """A memory card: a notched body, a label and the contact strip."""
    c = Canvas(48, 64, (0, 0, 0, 0))
    body = lambda x, y: rounded_rect(4, 2, 44, 62, 4)(x, y) and not (x > 34 and y < 12 and
                                                                      (x - 34) > (y - 2))
    c.fill(body, (96, 90, 150, 255))
    c.fill(rounded_rect(9, 10, 39, 38, 3), (226, 222, 246, 255))
    c.fill(rounded_rect(13, 16, 35, 20, 2), (118, 108, 196, 255))
    c.fill(rounded_rect(13, 25, 29, 28, 1.5), (150, 144, 200, 255))
    for i in range(6):
        c.fill(rounded_rect(9 + i * 5.2, 48, 12 + i * 5.2, 58, 1), (210, 180, 90, 255))
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "external", "tarsel-ui", "assets", "img")
    pictures = {
        "pad_gba.tga": pad_gba(),
        "boxart.tga": boxart(),
        "verdict_ok.tga": verdict((46, 170, 110), "ok"),
        "verdict_warn.tga": verdict((226, 160, 48), "warn"),
        "verdict_bad.tga": verdict((214, 72, 80), "bad"),
        "verdict_none.tga": verdict((110, 106, 140), "none"),
        "memcard.tga": memcard(),
    }
    for name, canvas in pictures.items():
        canvas.write_tga(os.path.join(out, name))
        print("wrote", name)


if __name__ == "__main__":
    main()
