#!/usr/bin/env python3
"""Finds the control panel's status button on the screen and says which look it has.

The screen is Xvfb's own framebuffer file (XWD, written with -fbdir). The button's
middle disc is its state's colour at a fifth or a tenth of full strength: the
theme's primary colour while disconnected or connecting, the alert red while
connected. The largest roughly round patch of tinted pixels inside the window is
taken for it.

Usage: status_button.py XWD_FILE X Y WIDTH HEIGHT   (the main window's rectangle)
Prints "CENTRE_X CENTRE_Y primary|alert"; exits 1 when no such patch is there.
"""
import struct
import sys


def read_screen(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = struct.unpack('>25I', data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bits_per_pixel != 32:
        sys.exit('unexpected XWD depth %d' % bits_per_pixel)
    offset = header_size + 12 * ncolors

    def pixel(x, y):
        i = offset + y * bytes_per_line + 4 * x
        b0, b1, b2, b3 = data[i], data[i + 1], data[i + 2], data[i + 3]
        # Least significant byte first: blue, green, red.
        return (b2, b1, b0) if byte_order == 0 else (b1, b2, b3)

    return width, height, pixel


def tint(rgb):
    """'alert' for a clearly red pixel, 'primary' for another clearly tinted one, else None."""
    r, g, b = rgb
    if max(rgb) - min(rgb) < 8:
        return None
    if r - max(g, b) >= 12:
        return 'alert'
    return 'primary'



def main():
    path = sys.argv[1]
    wx, wy, ww, wh = (int(v) for v in sys.argv[2:6])
    width, height, pixel = read_screen(path)
    step = 2
    x0, y0 = max(wx, 0), max(wy, 0)
    x1, y1 = min(wx + ww, width), min(wy + wh, height)
    cells = {}
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            t = tint(pixel(x, y))
            if t:
                cells[(x, y)] = t
    seen = set()
    best = None
    for start in cells:
        if start in seen:
            continue
        colour = cells[start]
        stack, patch = [start], []
        seen.add(start)
        while stack:
            x, y = stack.pop()
            patch.append((x, y))
            for n in ((x + step, y), (x - step, y), (x, y + step), (x, y - step)):
                if n not in seen and cells.get(n) == colour:
                    seen.add(n)
                    stack.append(n)
        xs = [p[0] for p in patch]
        ys = [p[1] for p in patch]
        w, h = max(xs) - min(xs), max(ys) - min(ys)
        round_enough = 140 <= w <= 280 and 0.8 <= w / max(h, 1) <= 1.25
        if round_enough and (best is None or len(patch) > best[0]):
            best = (len(patch), (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2, colour)
    if best is None:
        return 1
    print(best[1], best[2], best[3])
    return 0


if __name__ == '__main__':
    sys.exit(main())
