#!/usr/bin/env python3
"""Archives for the payload unit tests, made with 7zz into the folder given.

  src/                  the files every layout archive holds
  layout-<name>.7z      those files in each solid-block layout the decoder takes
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
