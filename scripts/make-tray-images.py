#!/usr/bin/env python3
"""Draws the four tray images as raw RGBA files (8 bits per channel, rows from
the top, straight alpha) into the page's public files (copied as they are into the build):

  tray-default.rgba    36 x 36  violet disc with two rings and a white dot
  tray-paused.rgba     18 x 18  two white bars
  tray-error.rgba      18 x 18  amber warning triangle with a white block
  tray-unrelated.rgba  18 x 18  red disc with a dark red rim

Usage: make-tray-images.py [output folder] (default: web/public)."""
import math
import os
import sys


def blend(dst, src, a):
    """`src` (r, g, b) with coverage `a` (0-1) over `dst` (r, g, b, alpha 0-1)."""
    r, g, b, da = dst
    out_a = a + da * (1 - a)
    if out_a == 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
    return (mix(src[0], r), mix(src[1], g), mix(src[2], b), out_a)


def to_bytes(pixels):
    out = bytearray()
    for r, g, b, a in pixels:
        out += bytes((round(r), round(g), round(b), round(a * 255)))
    return bytes(out)


def hex_rgb(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5))


def coverage(x, y, inside, n=4):
    """Share of the pixel (x, y) for which `inside(px, py)` holds."""
    hits = 0
    for i in range(n):
        for j in range(n):
            if inside(x + (i + 0.5) / n, y + (j + 0.5) / n):
                hits += 1
    return hits / (n * n)


def default_image():
    size, c = 36, 18.0
    violet, white, near_white = hex_rgb("#7C6CF5"), (255, 255, 255), (245, 243, 255)
    dist = lambda px, py: math.hypot(px - c, py - c)
    pixels = []
    for y in range(size):
        for x in range(size):
            p = (0, 0, 0, 0)
            disc = coverage(x, y, lambda px, py: dist(px, py) <= 18.0)
            if disc:
                p = blend(p, violet, disc)
                outer = coverage(x, y, lambda px, py: abs(dist(px, py) - 12.0) <= 0.75)
                p = blend(p, near_white, outer * 0.95)
                inner = coverage(x, y, lambda px, py: abs(dist(px, py) - 8.0) <= 0.6)
                p = blend(p, white, inner * 0.45)
                dot = coverage(x, y, lambda px, py: dist(px, py) <= 2.5)
                p = blend(p, white, dot)
                p = (p[0], p[1], p[2], disc)
            pixels.append(p)
    return to_bytes(pixels)


def paused_image():
    pixels = []
    for y in range(18):
        for x in range(18):
            bar = 3 <= y <= 14 and (4 <= x <= 6 or 11 <= x <= 13)
            pixels.append((255, 255, 255, 1) if bar else (0, 0, 0, 0))
    return to_bytes(pixels)


def error_image():
    amber, dark = hex_rgb("#F59E0B"), hex_rgb("#B45309")
    pixels = []
    for y in range(18):
        for x in range(18):
            p = (0, 0, 0, 0)
            if 3 <= y <= 14:
                half = math.ceil((y - 2) / 2)  # 1 at the apex, 6 at the base
                left, right = 9 - half, 8 + half
                if left <= x <= right:
                    edge = x in (left, right) and y < 14
                    p = (*dark, 180 / 255) if edge else (*amber, 1)
                    if 11 <= y <= 14 and 7 <= x <= 10:
                        p = (255, 255, 255, 1)
            pixels.append(p)
    return to_bytes(pixels)


def unrelated_image():
    red, dark = hex_rgb("#EF4444"), hex_rgb("#B91C1C")
    pixels = []
    for y in range(18):
        for x in range(18):
            d = math.hypot(x + 0.5 - 9, y + 0.5 - 9)
            if 2 <= x <= 15 and 2 <= y <= 15 and d <= 7.2:
                pixels.append((*(dark if d > 5.2 else red), 1))
            else:
                pixels.append((0, 0, 0, 0))
    return to_bytes(pixels)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "web", "public")
    images = {
        "tray-default.rgba": (default_image(), 36 * 36 * 4),
        "tray-paused.rgba": (paused_image(), 18 * 18 * 4),
        "tray-error.rgba": (error_image(), 18 * 18 * 4),
        "tray-unrelated.rgba": (unrelated_image(), 18 * 18 * 4),
    }
    for name, (data, expected) in images.items():
        assert len(data) == expected, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
