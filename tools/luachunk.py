#!/usr/bin/env python3
"""Rewrites a Lua 5.2 binary chunk for another size_t width.

luac on the build machine writes chunks whose header says 8-byte size_t; the
32-bit installer's Lua refuses those. Only string lengths are size_t in a 5.2
chunk, so the body is walked function by function and each length is rewritten.

With --source the chunk keeps its line information and nothing else of its
debug information: every function's source becomes that text (a chunk name
such as "=INSTSCRIPT.LUAC", so that an error says which chunk and which line
of the .lua file), local and upvalue names are dropped, as luac -s drops them.

usage: luachunk.py --size-t 4|8 [--source TEXT] IN OUT
"""
import argparse
import struct
import sys

SIGNATURE = b"\x1bLua"
TAIL = b"\x19\x93\r\n\x1a\n"
HEADER_SIZE = 18
T_NIL, T_BOOLEAN, T_NUMBER, T_STRING = 0, 1, 3, 4


class ChunkError(Exception):
    pass


class Reader:
    def __init__(self, data, pos, size_t, endian):
        self.data, self.pos, self.size_t, self.endian = data, pos, size_t, endian

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ChunkError("chunk truncated at byte %d" % self.pos)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def int(self):
        return struct.unpack(self.endian + "i", self.take(4))[0]

    def byte(self):
        return self.take(1)[0]

    def size(self):
        return struct.unpack(self.endian + ("Q" if self.size_t == 8 else "I"), self.take(self.size_t))[0]


def parse_header(data):
    if len(data) < HEADER_SIZE or data[:4] != SIGNATURE:
        raise ChunkError("not a Lua binary chunk")
    if data[4] != 0x52 or data[5] != 0:
        raise ChunkError("not a Lua 5.2 chunk")
    if data[12:18] != TAIL:
        raise ChunkError("corrupt chunk header")
    endian = "<" if data[6] == 1 else ">"
    if data[7] != 4 or data[9] != 4 or data[10] != 8 or data[11] != 0:
        raise ChunkError("unsupported number or instruction layout")
    if data[8] not in (4, 8):
        raise ChunkError("unsupported size_t width %d" % data[8])
    return endian, data[8]


def convert(data, target, source=None):
    """The chunk for a size_t of target bytes; with source (a str), every
    function's source set to it and its local and upvalue names dropped."""
    endian, width = parse_header(data)
    out = bytearray(data[:HEADER_SIZE])
    out[8] = target
    r = Reader(data, HEADER_SIZE, width, endian)
    size_fmt = endian + ("Q" if target == 8 else "I")

    def copy(n):
        out.extend(r.take(n))

    def put_string(text):  # text: bytes, or None for no string (a 0 length)
        n = 0 if text is None else len(text) + 1
        if target == 4 and n > 0xFFFFFFFF:
            raise ChunkError("string too long for a 32-bit chunk")
        out.extend(struct.pack(size_fmt, n))
        if text is not None:
            out.extend(text)
            out.append(0)

    def read_string():
        n = r.size()
        return None if n == 0 else r.take(n)[:-1]

    def string():
        put_string(read_string())

    new_source = None if source is None else source.encode("utf-8")

    def function():
        copy(4 + 4 + 3)  # linedefined, lastlinedefined, numparams, is_vararg, maxstacksize
        ncode = r.int(); out.extend(struct.pack(endian + "i", ncode)); copy(4 * ncode)
        nk = r.int(); out.extend(struct.pack(endian + "i", nk))
        for _ in range(nk):
            t = r.byte(); out.append(t)
            if t == T_BOOLEAN:
                copy(1)
            elif t == T_NUMBER:
                copy(8)
            elif t == T_STRING:
                string()
            elif t != T_NIL:
                raise ChunkError("unknown constant type %d" % t)
        np = r.int(); out.extend(struct.pack(endian + "i", np))
        for _ in range(np):
            function()
        nu = r.int(); out.extend(struct.pack(endian + "i", nu)); copy(2 * nu)
        old_source = read_string()
        put_string(old_source if new_source is None else new_source)
        nl = r.int(); out.extend(struct.pack(endian + "i", nl)); copy(4 * nl)
        nloc = r.int(); out.extend(struct.pack(endian + "i", 0 if new_source is not None else nloc))
        for _ in range(nloc):
            if new_source is None:
                string(); copy(8)
            else:
                read_string(); r.take(8)
        nup = r.int(); out.extend(struct.pack(endian + "i", 0 if new_source is not None else nup))
        for _ in range(nup):
            if new_source is None:
                string()
            else:
                read_string()

    function()
    if r.pos != len(data):
        raise ChunkError("%d unexpected bytes after the main function" % (len(data) - r.pos))
    return bytes(out)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--size-t", type=int, choices=(4, 8), required=True)
    ap.add_argument("--source", help="the source every function names (line information kept, names dropped)")
    ap.add_argument("input")
    ap.add_argument("output")
    a = ap.parse_args(argv)
    try:
        with open(a.input, "rb") as f:
            data = f.read()
        converted = convert(data, a.size_t, a.source)
    except (OSError, ChunkError) as e:
        print("luachunk: %s: %s" % (a.input, e), file=sys.stderr)
        return 1
    with open(a.output, "wb") as f:
        f.write(converted)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
