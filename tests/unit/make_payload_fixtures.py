#!/usr/bin/env python3
"""Archives for the payload unit tests, made with 7zz into the folder given.

  src/                  the files every layout archive holds
  layout-<name>.7z      those files in each solid-block layout the decoder takes
  layout-bcj2-first.7z, layout-bcj2-between.7z
                        the BCJ2 layout with its coders in other orders
                        (header rewritten here)
  x-<archive>/          what 7zz x makes of each layout-bcj2-* and dotted archive
  dotted.7z             those files and an empty folder written by bsdtar, every
                        name under "./" and the root stored as "."
  multi.7z              six files in three solid blocks (BCJ2 + LZMA2)
  multi.order           its file items' names in archive order, one a line
  crc-second.7z         three stored blocks, a byte of the second file flipped
  damaged-<layout>-<n>.7z  a layout archive with one byte of its packed
                        streams flipped, at n/4 of their length
  large.7z              one 64 MiB block with a 1 MiB dictionary
  case.7z               folders whose names differ only in case ("Docs", "docs")
"""
import os
import random
import shutil
import subprocess
import sys
import zlib

PE = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernelbase.dll"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def text(rng, size):
    words = b"calendar todo week month note task alarm sync window install folder option".split()
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"%d " % rng.randint(0, 999) if rng.random() < 0.2 else b" ")
    return bytes(out[:size])


def code(rng, size):
    """x86 code when Wine's PE files are there (branch filters have work to do), else calls by hand."""
    if os.path.exists(PE):
        with open(PE, "rb") as f:
            data = f.read()
        if len(data) >= size:
            return data[:size]
    out = bytearray()
    while len(out) < size:
        out += bytes([0xE8]) + rng.randbytes(3) + bytes([0]) + rng.randbytes(rng.randint(0, 9))
    return bytes(out[:size])


def sevenzip(archive, cwd, *args):
    if os.path.exists(archive):
        os.remove(archive)
    subprocess.run(["7zz", "a", "-t7z", "-bd", "-y", archive] + list(args), cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL)


class Reader:
    """7z header numbers: the first byte's high bits say how many bytes follow."""

    def __init__(self, data, pos):
        self.data, self.pos = data, pos

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def number(self):
        first, mask, value = self.byte(), 0x80, 0
        for i in range(8):
            if not first & mask:
                return value | ((first & (mask - 1)) << (8 * i))
            value |= self.byte() << (8 * i)
            mask >>= 1
        return value


def encode_number(value):
    for n in range(8):
        if value < 1 << (7 * (n + 1)):
            high = value >> (8 * n)
            return bytes([(0xFF00 >> n) & 0xFF | high]) + value.to_bytes(8, "little")[:n]
    return b"\xff" + value.to_bytes(8, "little")


def reorder_coders(data, order):
    """The archive's one folder with its coders in another order: new coder k
    is old coder order[k]; streams, bonds and unpack sizes follow. Needs a
    plain header (-mhc=off) and small stream numbers; same length, checksums mended."""
    data = bytearray(data)
    start = 32 + int.from_bytes(data[12:20], "little")
    r = Reader(data, start)
    assert r.byte() == 0x01 and r.byte() == 0x04 and r.byte() == 0x06  # header, streams, pack info
    r.number()
    n = r.number()
    while True:  # sizes (and CRCs) of the packed streams, to the end of the pack info
        what = r.byte()
        if what == 0x00:
            break
        if what == 0x09:
            for _ in range(n):
                r.number()
        else:
            assert what == 0x0A and r.byte() == 1  # every CRC present
            r.pos += 4 * n
    assert r.byte() == 0x07 and r.byte() == 0x0B and r.number() == 1 and r.byte() == 0
    folder_at = r.pos
    coders = []
    for _ in range(r.number()):
        at = r.pos
        flag = r.byte()
        r.pos += flag & 0x0F
        ins = r.number() if flag & 0x10 else 1
        if flag & 0x10:
            assert r.number() == 1
        if flag & 0x20:
            size = r.number()
            r.pos += size
        coders.append((bytes(data[at:r.pos]), ins))
    total_in = sum(ins for _, ins in coders)
    bonds = [(r.number(), r.number()) for _ in range(len(coders) - 1)]
    packs = [r.number() for _ in range(total_in - len(bonds))] if total_in - len(bonds) > 1 else []
    folder_end = r.pos
    assert r.byte() == 0x0C
    sizes_at = r.pos
    sizes = [r.number() for _ in coders]
    sizes_end = r.pos

    first_old = [sum(ins for _, ins in coders[:c]) for c in range(len(coders))]
    new_pos = {old: k for k, old in enumerate(order)}
    first_new = [sum(coders[old][1] for old in order[:k]) for k in range(len(order))]

    def stream(i):
        c = max(c for c in range(len(coders)) if first_old[c] <= i)
        return first_new[new_pos[c]] + i - first_old[c]

    folder = encode_number(len(coders)) + b"".join(coders[old][0] for old in order)
    folder += b"".join(encode_number(stream(i)) + encode_number(new_pos[o]) for i, o in bonds)
    folder += b"".join(encode_number(stream(i)) for i in packs)
    assert len(folder) == folder_end - folder_at
    data[folder_at:folder_end] = folder
    new_sizes = b"".join(encode_number(sizes[old]) for old in order)
    assert len(new_sizes) == sizes_end - sizes_at
    data[sizes_at:sizes_end] = new_sizes
    data[28:32] = zlib.crc32(data[start:]).to_bytes(4, "little")
    data[8:12] = zlib.crc32(data[12:32]).to_bytes(4, "little")
    return bytes(data)


def unpack_7zz(out, archive):
    subprocess.run(["7zz", "x", "-bd", "-y", "-o" + os.path.join(out, "x-" + archive), os.path.join(out, archive)],
                   check=True, stdout=subprocess.DEVNULL)


def main(out):
    rng = random.Random(2026)
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    files = {
        "bin/app.exe": code(rng, 1500000),
        "data/notes.txt": text(rng, 700000),
        "data/noise.bin": rng.randbytes(200000),
        "tail.txt": b"last\n",
    }
    for name, data in files.items():
        write(os.path.join(src, name), data)
    names = sorted(files)
    layouts = {
        "copy": ["-m0=Copy"],
        "lzma": ["-m0=LZMA:d=64k"],
        "lzma2": ["-m0=LZMA2:d=64k"],
        "bcj-lzma2": ["-mf=BCJ", "-m0=LZMA2:d=64k"],
        "bcj2": ["-mf=BCJ2", "-m0=LZMA2:d=64k"],
        "bcj2-solid-off": ["-mf=BCJ2", "-m0=LZMA2:d=64k", "-ms=off"],
        # Other bonds of BCJ2's four inputs (main, call, jump, range coder).
        "bcj2-raw-call-jump": ["-m0=BCJ2", "-m1=LZMA:d=64k", "-mb0s0:1"],
        "bcj2-copy-call-jump": ["-m0=BCJ2", "-m1=LZMA:d=64k", "-m2=Copy", "-m3=Copy", "-mb0s0:1", "-mb0s1:2",
                                "-mb0s2:3"],
        "bcj2-copy-main": ["-m0=BCJ2", "-m1=Copy", "-m2=LZMA:d=64k", "-m3=LZMA2:d=64k", "-mb0s0:1", "-mb0s1:2",
                           "-mb0s2:3"],
        "bcj2-coded-rc": ["-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2",
                          "-mb0s3:3"],
        "bcj2-other-order": ["-m0=BCJ2", "-m1=LZMA:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA2:d=64k", "-mb0s0:3",
                             "-mb0s1:1", "-mb0s2:2"],
    }
    for name, opts in layouts.items():
        sevenzip(os.path.join(out, "layout-%s.7z" % name), src, *(opts + names))
        if name.startswith("bcj2-"):
            unpack_7zz(out, "layout-%s.7z" % name)

    # Coder orders 7zz does not write: BCJ2 first, or between its inputs' coders.
    plain = os.path.join(out, "plain-bcj2.7z")
    sevenzip(plain, src, *(["-mhc=off"] + layouts["bcj2"] + names))
    with open(plain, "rb") as f:
        data = f.read()
    os.remove(plain)
    for name, order in (("bcj2-first", [3, 0, 1, 2]), ("bcj2-between", [1, 3, 0, 2])):
        write(os.path.join(out, "layout-%s.7z" % name), reorder_coders(data, order))
        unpack_7zz(out, "layout-%s.7z" % name)

    # The packed streams lie between the 32-byte start header and the header.
    for name in ("lzma", "bcj2", "bcj2-raw-call-jump", "bcj2-coded-rc"):
        with open(os.path.join(out, "layout-%s.7z" % name), "rb") as f:
            data = bytearray(f.read())
        packed = int.from_bytes(data[12:20], "little")
        for n in (1, 2, 3):
            damaged = bytearray(data)
            damaged[32 + packed * n // 4] ^= 0x5A
            write(os.path.join(out, "damaged-%s-%d.7z" % (name, n)), bytes(damaged))

    os.makedirs(os.path.join(src, "empty"))
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", os.path.join(out, "dotted.7z"), "-C", src, "."], check=True)
    os.rmdir(os.path.join(src, "empty"))
    unpack_7zz(out, "dotted.7z")

    multi = os.path.join(out, "multi")
    for i in range(6):
        write(os.path.join(multi, "m%d" % i, "f%d.bin" % i), code(rng, 300000) + text(rng, 300000 + i))
    sevenzip(os.path.join(out, "multi.7z"), multi, "-mf=BCJ2", "-m0=LZMA2:d=256k", "-ms=2f", "m0", "m1", "m2", "m3",
             "m4", "m5")
    listing = subprocess.run(["7zz", "l", "-slt", os.path.join(out, "multi.7z")], stdout=subprocess.PIPE, text=True,
                             check=True).stdout
    items = []
    for entry in listing.split("\n\n"):
        fields = dict(line.split(" = ", 1) for line in entry.splitlines() if " = " in line)
        if "Path" in fields and "Size" in fields and not fields.get("Attributes", "").startswith("D"):
            items.append(fields["Path"])
    blocks = {line for line in listing.splitlines() if line.startswith("Block = ") and line != "Block = "}
    assert len(blocks) == 3, blocks
    with open(os.path.join(out, "multi.order"), "w") as f:
        f.write("".join(n.replace("/", "\\") + "\n" for n in items))

    crc = os.path.join(out, "crc")
    second = b"SECOND-BLOCK-DATA" * 64
    for i, data in enumerate((b"first\n" * 50, second, b"third\n" * 50)):
        write(os.path.join(crc, "%d.txt" % (i + 1)), data)
    archive = os.path.join(out, "crc-second.7z")
    sevenzip(archive, crc, "-m0=Copy", "-ms=off", "1.txt", "2.txt", "3.txt")
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    data[data.index(second) + 100] ^= 0x01
    write(archive, bytes(data))

    # Written on a file system that tells "Docs" from "docs"; Windows sees one folder.
    case = os.path.join(out, "case")
    for name, data in (("Docs/a.txt", b"a\n"), ("docs/b.txt", b"b\n"), ("docs/sub/c.txt", b"c\n")):
        write(os.path.join(case, name), data)
    sevenzip(os.path.join(out, "case.7z"), case, "-m0=Copy", "Docs/a.txt", "docs/b.txt", "docs/sub/c.txt")
    shutil.rmtree(case)

    large = os.path.join(out, "large")
    block = text(rng, 1 << 20)
    write(os.path.join(large, "large.txt"), block * 64)
    sevenzip(os.path.join(out, "large.7z"), large, "-m0=LZMA2:d=1m", "large.txt")
    shutil.rmtree(large)


if __name__ == "__main__":
    main(sys.argv[1])
