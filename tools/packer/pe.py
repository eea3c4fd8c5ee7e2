"""PE headers, read and written through Debian's pefile."""
import sys

try:
    import pefile
except ImportError:  # another Python than Debian's, or setup not run
    print("pack-installer: python3-pefile is missing: run tools/setup.sh, and Debian's /usr/bin/python3",
          file=sys.stderr)
    sys.exit(1)

from .errors import PackError


def load(path_or_data, full=False):
    """A pefile.PE, or None for anything that is not a PE file. Only the
    headers are parsed unless full (the import directory is parsed then)."""
    try:
        if isinstance(path_or_data, (bytes, bytearray)):
            pe = pefile.PE(data=bytes(path_or_data), fast_load=True)
        else:
            pe = pefile.PE(path_or_data, fast_load=True)
        if full:
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
        return pe
    except pefile.PEFormatError:
        return None


def is_pe(path):
    with open(path, "rb") as f:
        head = f.read(2)
    if head != b"MZ":  # most payload files: not worth parsing
        return False
    pe = load(path)
    if pe is None:
        return False
    pe.close()
    return True


def has_signature(path):
    pe = load(path)
    if pe is None:
        return False
    try:
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        return entry.Size != 0
    finally:
        pe.close()


def imports(path):
    """The DLL names a PE file imports (empty for anything else)."""
    pe = load(path, full=True)
    if pe is None:
        return []
    try:
        return [e.dll.decode("ascii", "replace") for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    finally:
        pe.close()


def checksum(data):
    """The optional header's CheckSum of data whose CheckSum field is zero: the
    16-bit folded sum of the file's words plus its length (what pefile's
    generate_checksum computes, word by word in Python: too slow for a
    payload of hundreds of megabytes)."""
    size = len(data)  # an odd last byte is summed as a word, the length stays the file's
    if size % 2:
        data = data + b"\0"
    total = sum(memoryview(data).cast("H"))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + size) & 0xFFFFFFFF


def finish(path, stamp):
    """Writes the PE time stamp (the linker would write the time of linking) and
    the checksum that goes with the final bytes."""
    pe = load(path)
    if pe is None:
        raise PackError("the linked installer '%s' is not a PE file" % path)
    stamp_at = pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")
    sum_at = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    pe.close()
    with open(path, "rb") as f:
        data = bytearray(f.read())
    data[stamp_at:stamp_at + 4] = (stamp & 0xFFFFFFFF).to_bytes(4, "little")
    data[sum_at:sum_at + 4] = bytes(4)
    data[sum_at:sum_at + 4] = checksum(bytes(data)).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(data)
