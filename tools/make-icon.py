#!/usr/bin/env python3
"""Writes the installer's icon (a small calendar page) as a .ico with 16, 32 and 48 pixel images."""
import struct
import sys


def pixel(x, y, n):
    # Rounded page, blue header with two rings, light grid below.
    r = max(1, n // 8)
    inside = r <= x < n - r and r <= y < n - r
    if not inside:
        return (0, 0, 0, 0)
    header = y < r + n * 0.3
    ring = header and abs(y - (r + 1)) < max(1, n // 12) and (abs(x - n * 0.32) < n / 16 or abs(x - n * 0.68) < n / 16)
    if ring:
        return (255, 255, 255, 255)
    if header:
        return (0xE0, 0x7A, 0x1F, 255)  # pixels are (blue, green, red, alpha): #1F7AE0
    cell = max(2, n // 6)
    gx, gy = (x - r) % cell, (y - int(r + n * 0.3)) % cell
    if gx == 0 or gy == 0:
        return (0xE6, 0xDD, 0xD4, 255)
    return (255, 255, 255, 255)


def image(n):
    rows = []
    for y in range(n - 1, -1, -1):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", *pixel(x, y, n)) for x in range(n)))
    xor = b"".join(rows)
    and_row = ((n + 31) // 32) * 4
    mask = b"\x00" * (and_row * n)
    header = struct.pack("<IiiHHIIiiII", 40, n, n * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def main(out):
    sizes = [16, 32, 48]
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
