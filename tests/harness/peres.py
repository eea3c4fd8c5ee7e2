"""Reads the resources of a PE file: {(type, name, language): bytes}, through
Debian's pefile.

Types and names are strings for named entries and ints for numeric ones.
"""
import pefile


def _open(path, resources=False):
    pe = pefile.PE(path, fast_load=True)
    if resources:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return pe


def _key(entry):
    return str(entry.name) if entry.name is not None else entry.id


def read_resources(path):
    pe = _open(path, resources=True)
    try:
        out = {}
        for t in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None) and pe.DIRECTORY_ENTRY_RESOURCE.entries or []:
            for n in t.directory.entries:
                for lang in n.directory.entries:
                    d = lang.data.struct
                    out[(_key(t), _key(n), lang.id)] = pe.get_data(d.OffsetToData, d.Size)
        return out
    finally:
        pe.close()


def machine(path):
    pe = _open(path)
    try:
        return pe.FILE_HEADER.Machine
    finally:
        pe.close()


def header(path):
    """The PE header fields the tests check, by their pefile names."""
    pe = _open(path)
    try:
        opt = pe.OPTIONAL_HEADER
        reloc = opt.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        return {"Machine": pe.FILE_HEADER.Machine, "Characteristics": pe.FILE_HEADER.Characteristics,
                "TimeDateStamp": pe.FILE_HEADER.TimeDateStamp, "PE32+": opt.Magic == 0x20B,
                "DllCharacteristics": opt.DllCharacteristics, "CheckSum": opt.CheckSum,
                "RelocationsSize": reloc.Size}
    finally:
        pe.close()


def generated_checksum(path):
    """The checksum pefile computes for the file (word by word: small files only)."""
    pe = pefile.PE(path, fast_load=True)
    try:
        return pe.generate_checksum()
    finally:
        pe.close()


def version_info(path):
    """The version resource: its four numbers, its StringFileInfo values and
    its Translation language."""
    pe = _open(path, resources=True)
    try:
        fixed = pe.VS_FIXEDFILEINFO[0]
        numbers = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                   fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        strings, lang = {}, None
        for info in pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
            for var in getattr(info, "Var", []):
                if b"Translation" in var.entry:
                    lang = int(var.entry[b"Translation"].split()[0], 16)
        return numbers, strings, lang
    finally:
        pe.close()
