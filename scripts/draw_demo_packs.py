#!/usr/bin/env python3
"""Makes the packs of the vask.pc package that ship with the programs.

The HD icon pack "demo-font" redraws the demo game's font tiles at four
times their size: each glyph of the font table in guest/carts/demo/video.c
becomes a 32 x 32 picture of round strokes joining its dots, with the
font's shadow below and to the right, keyed by the console tile the game
makes of the glyph (the rule of load_font there). The pictures use the
shapes and the 4 x 4 sampling of draw_launcher_art.py.

The sample pack "demo-gem" replaces the demo's gem sound (the three rising
square notes sound.c makes in work RAM at start) with the same notes and
fade made without aliasing: each square wave summed from its odd harmonics
below 20 kHz, four samples per game sample, 16-bit. Its manifest names the
sample's address in the game's own sound region of work RAM, read from the
cartridge's symbol file.

Run it again after changing the font or the gem sound (with the cartridge
built) and commit what it writes.

    python3 scripts/draw_demo_packs.py [output folder] [demo.sym]

(default: src/vask/packs, which the build copies beside the package
manifest, and build/guest/carts/demo.sym.)
"""

import math

import os
import re
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_launcher_art import Canvas, circle, segment, union  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
SCALE = 4
INK = (248, 248, 248, 255)   # colour 1 of the game's text palette
SHADOW = (16, 16, 64, 255)   # colour 2


def read_font(path):
    """The font table: character code - 32 -> seven rows of five bits."""
    text = open(path).read()
    font = {}
    pattern = r"\['(.)' - 32\] = \{([^}]*)\}"
    for char, rows in re.findall(pattern, text):
        font[ord(char) - 32] = [int(v, 16) for v in rows.split(",")]
    return font


def glyph_set(rows, x, y):
    return 0 <= x < 5 and 0 <= y < 7 and rows[y] & (0x10 >> x)


def tile_bytes(rows):
    """The 4-bit tile the game draws: ink one column in, shadow below right."""
    data = bytearray()
    for y in range(8):
        row = 0
        for x in range(8):
            colour = 0
            if glyph_set(rows, x - 1, y):
                colour = 1
            elif glyph_set(rows, x - 2, y - 1):
                colour = 2
            row |= colour << (4 * x)
        data += struct.pack("<I", row)
    return bytes(data)


def strokes(rows, dx, dy, width):
    """Round strokes between neighbouring dots of the glyph (and a dot for
    each one alone), in picture pixels, the glyph moved by (dx, dy) dots."""
    parts = []
    for y in range(7):
        for x in range(5):
            if not glyph_set(rows, x, y):
                continue
            cx, cy = (x + dx + 0.5) * SCALE, (y + dy + 0.5) * SCALE
            parts.append(circle(cx, cy, width / 2))
            for nx, ny in ((x + 1, y), (x, y + 1), (x + 1, y + 1), (x - 1, y + 1)):
                if glyph_set(rows, nx, ny):
                    parts.append(segment(cx, cy, (nx + dx + 0.5) * SCALE,
                                         (ny + dy + 0.5) * SCALE, width))
    return union(*parts)


def glyph_picture(rows):
    canvas = Canvas(8 * SCALE, 8 * SCALE, (0, 0, 0, 0))
    canvas.fill(strokes(rows, 2, 1, 2.6), SHADOW)
    canvas.fill(strokes(rows, 1, 0, 2.6), INK)
    return canvas


def write_png(canvas, path):
    raw = bytearray()
    for y in range(canvas.height):
        raw.append(0)
        for p in canvas.px[y * canvas.width:(y + 1) * canvas.width]:
            raw += bytes(p)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def icon_pack(out):
    font = read_font(os.path.join(ROOT, "guest", "carts", "demo", "video.c"))
    folder = os.path.join(out, "hd", "demo-font")
    os.makedirs(folder, exist_ok=True)
    lines = ["# The demo game's font at 4x: image, tile columns, tile rows, tile data"]
    for code in sorted(font):
        rows = font[code]
        if not any(rows):
            continue
        name = "glyph_%02x.png" % (code + 32)
        write_png(glyph_picture(rows), os.path.join(folder, name))
        lines.append("%s 1 1 %s" % (name, tile_bytes(rows).hex()))
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", len(lines) - 1, "glyphs to", folder)


GEM_BYTES = 4096             # kGemBytes of sound.c
GEM_STEPS = (880, 1320, 1760)  # the notes, Hz
GAME_RATE = 16384            # the mixer's samples per second
PER_BYTE = 4                 # replacement samples per game sample


def symbol(sym_path, name):
    for line in open(sym_path):
        fields = line.split()
        if len(fields) >= 4 and fields[3] == name:
            return int(fields[0], 16)
    raise SystemExit("%s: no symbol %s (build the demo cartridge first)" % (sym_path, name))


def gem_samples():
    """The gem sound of make_gem_sample, band-limited, in 16-bit units."""
    rate = GAME_RATE * PER_BYTE
    out, phase = [], 0.0
    for n in range(GEM_BYTES * PER_BYTE):
        i = n // PER_BYTE
        hz = GEM_STEPS[i * 3 // GEM_BYTES]
        phase += hz / rate
        amplitude = 100 - (i * 90 >> 12)
        value, k = 0.0, 1
        while k * hz < 20000:
            value += math.sin(2 * math.pi * k * phase) / k
            k += 2
        # The game's square starts low (phase bit 15 clear), so its sine is
        # turned round.
        out.append(int(round(-amplitude * 256 * 4 / math.pi * value)))
    return [max(-32768, min(32767, v)) for v in out]


def write_wav(path, samples, rate):
    body = b"".join(struct.pack("<h", v) for v in samples)
    header = (b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) +
              b"data" + struct.pack("<I", len(body)))
    with open(path, "wb") as f:
        f.write(header + body)


def sample_pack(out, sym_path):
    folder = os.path.join(out, "samples", "demo-gem")
    os.makedirs(folder, exist_ok=True)
    write_wav(os.path.join(folder, "gem.wav"), gem_samples(), GAME_RATE * PER_BYTE)
    with open(os.path.join(folder, "manifest.txt"), "w") as f:
        f.write("# The demo game's gem sound without aliasing: address, length, file\n")
        f.write("%x %d gem.wav\n" % (symbol(sym_path, "gem_sample"), GEM_BYTES))
    print("wrote the gem sample to", folder)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "src", "vask", "packs")
    sym = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "guest", "carts",
                                                             "demo.sym")
    icon_pack(out)
    sample_pack(out, sym)


if __name__ == "__main__":
    main()
