#!/usr/bin/env python3
"""Writes the recovery overlay's lemon, app/resources/restart_lemon.png: an upright lemon with pointed ends, a
shaded side, a highlight and a leaf, on a transparent 317 x 640 canvas. Deterministic: the same bytes every run.

    scripts/make-lemon.py [output.png]
"""
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 317, 640
CX, CY = WIDTH / 2, 350.0
RX, RY = 138.0, 262.0
SAMPLES = ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75))

PEEL = (247, 210, 62)
SHADE = (214, 166, 28)
HIGHLIGHT = (255, 246, 180)
LEAF = (86, 158, 58)
LEAF_VEIN = (58, 118, 40)


def in_body(x, y):
    """The lemon's outline: an ellipse drawn out into a nub at each end."""
    u = (y - CY) / RY
    if abs(u) >= 1.09:
        return False
    if abs(u) <= 1:
        half = RX * math.sqrt(1 - u * u) * (1 - 0.12 * u ** 4)
    else:
        half = 0.0
    nub = 22 * max(0.0, 1 - ((abs(u) - 1.0) / 0.09) ** 2) if abs(u) > 0.9 else 0.0
    return abs(x - CX) <= max(half, nub)


def in_leaf(x, y):
    """A leaf leaning right from the top nub."""
    angle = math.radians(30)
    lx, ly = x - (CX + 50), y - 40
    rx = lx * math.cos(angle) - ly * math.sin(angle)
    ry = lx * math.sin(angle) + ly * math.cos(angle)
    return (rx / 58) ** 2 + (ry / 20) ** 2 <= 1, abs(ry) < 1.6 and abs(rx) < 50


def peel_colour(x, y):
    # Darker towards the lower right, a soft highlight at the upper left.
    nx, ny = (x - CX) / RX, (y - CY) / RY
    shade = max(0.0, min(1.0, 0.5 * (nx + 0.6 * ny) + 0.15))
    colour = [PEEL[i] + (SHADE[i] - PEEL[i]) * shade ** 1.5 for i in range(3)]
    hx, hy = (x - (CX - 55)) / 38, (y - (CY - 120)) / 85
    glow = max(0.0, 1 - (hx * hx + hy * hy)) ** 1.5
    return [colour[i] + (HIGHLIGHT[i] - colour[i]) * glow * 0.8 for i in range(3)]


def pixel(px, py):
    colour = [0.0, 0.0, 0.0]
    covered = 0
    for sx, sy in SAMPLES:
        x, y = px + sx, py + sy
        leaf, vein = in_leaf(x, y)
        if leaf:
            sample = LEAF_VEIN if vein else LEAF
        elif in_body(x, y):
            sample = peel_colour(x, y)
        else:
            continue
        covered += 1
        for i in range(3):
            colour[i] += sample[i]
    if covered == 0:
        return b"\0\0\0\0"
    return bytes([round(c / covered) for c in colour] + [round(255 * covered / len(SAMPLES))])


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "app/resources/restart_lemon.png"
    rows = [b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT)]
    with open(output, "wb") as file:
        file.write(png(rows))


if __name__ == "__main__":
    main()
