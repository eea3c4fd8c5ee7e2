"""Reads the resources of a PE file: {(type, name, language): bytes}.

Types and names are strings for named entries and ints for numeric ones.
"""
import struct


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    res_rva, res_size = struct.unpack_from("<II", data, dirs + 2 * 8)
    secs = []
    for i in range(nsec):
        off = opt + opt_size + 40 * i
        vsize, va, rsize, rptr = struct.unpack_from("<IIII", data, off + 8)
        secs.append((va, max(vsize, rsize), rptr))
    return res_rva, res_size, secs, magic


def _rva_to_off(rva, secs):
    for va, size, ptr in secs:
        if va <= rva < va + size:
            return rva - va + ptr
    raise ValueError("rva %#x outside sections" % rva)


def read_resources(path):
    with open(path, "rb") as f:
        data = f.read()
    res_rva, _, secs, _ = _sections(data)
    if not res_rva:
        return {}
    base = _rva_to_off(res_rva, secs)

    def name_of(entry_name):
        if entry_name & 0x80000000:
            off = base + (entry_name & 0x7FFFFFFF)
            n = struct.unpack_from("<H", data, off)[0]
            return data[off + 2:off + 2 + 2 * n].decode("utf-16-le")
        return entry_name

    def entries(dir_off):
        named, ids = struct.unpack_from("<HH", data, base + dir_off + 12)
        for i in range(named + ids):
            n, target = struct.unpack_from("<II", data, base + dir_off + 16 + 8 * i)
            yield name_of(n), target

    out = {}
    for rtype, t1 in entries(0):
        for rname, t2 in entries(t1 & 0x7FFFFFFF):
            for lang, t3 in entries(t2 & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + t3)
                off = _rva_to_off(rva, secs)
                out[(rtype, rname, lang)] = data[off:off + size]
    return out


def machine(path):
    with open(path, "rb") as f:
        data = f.read(4096)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, pe + 4)[0]
