"""The payload: its item names, the staged copy, the 7z archive and the
statistics library it brings."""
import hashlib
import os
import re
import stat
import shutil
import unicodedata
import zlib

from . import pe
from .names import RES
from .errors import PackError, warn
from .util import run, readable_file


# What shapes the payload archive besides its block layout (archive_options).
# The thread count is fixed because LZMA2 splits its stream by it: another
# machine would give other bytes. Only modification times are stored: they are
# the product's own and are installed with the files; creation and access
# times differ between copies.
ARCHIVE_OPTIONS = ["-t7z", "-mmt=2", "-mtm=on", "-mtc=off", "-mta=off", "-snl"]


def run_7zz(args, what, cwd=None):
    return run(["7zz"] + args, what, cwd=cwd)


def stage_payload(src, work):
    """Copies the payload folder into the work folder with normalised modes,
    so that signing never touches the team's files and the archive does not
    depend on the umask or the order of a directory listing. Files keep their
    modification times; folders (new in every copy) get the packing time."""
    if not os.access(src, os.R_OK | os.X_OK):
        raise PackError("payload folder '%s' is unreadable" % src)
    stage = os.path.join(work, "payload")
    os.mkdir(stage)
    for base, dirs, files in os.walk(src):
        dirs.sort()
        rel_base = os.path.relpath(base, src)
        out_base = stage if rel_base == "." else os.path.join(stage, rel_base)
        for name in sorted(dirs + files):
            full = os.path.join(base, name)
            out = os.path.join(out_base, name)
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                os.symlink(os.readlink(full), out)
            elif stat.S_ISDIR(st.st_mode):
                os.mkdir(out)
                os.chmod(out, 0o755)
            elif stat.S_ISREG(st.st_mode):
                try:
                    shutil.copyfile(full, out)
                except OSError as e:
                    raise PackError("payload file '%s' is unreadable: %s" % (full, e.strerror))
                mode = 0o755 if st.st_mode & stat.S_IXUSR else 0o644
                if not st.st_mode & stat.S_IWUSR:
                    mode &= 0o555
                os.chmod(out, mode | stat.S_IWUSR)  # writable until signed; final mode set by finish_staged
            else:
                raise PackError("payload entry '%s' is not a file, folder or link" % full)
    if not os.listdir(stage):
        raise PackError("payload folder '%s' is empty" % src)
    return stage


def finish_staged(src, stage, epoch):
    """Gives the staged files back their modes and modification times (signing
    rewrote some), and every folder the packing time."""
    folders = []
    for base, dirs, files in os.walk(stage):
        rel_base = os.path.relpath(base, stage)
        for name in files:
            out = os.path.join(base, name)
            if os.path.islink(out):
                continue
            st = os.stat(os.path.join(src, rel_base, name))
            if not st.st_mode & stat.S_IWUSR:
                os.chmod(out, os.stat(out).st_mode & ~0o222)
            os.utime(out, ns=(st.st_mtime_ns, st.st_mtime_ns))
        folders += [os.path.join(base, d) for d in dirs if not os.path.islink(os.path.join(base, d))]
    for d in sorted(folders, reverse=True):
        os.utime(d, (epoch, epoch))


MIB = 1 << 20


def payload_sizes(src, rels):
    return [os.path.getsize(os.path.join(src, r)) for r in rels]


def payload_files(src):
    """The payload's regular files (not links), as sorted relative paths."""
    found = []
    for base, dirs, names in os.walk(src):
        dirs.sort()
        for n in sorted(names):
            full = os.path.join(base, n)
            if os.path.isfile(full) and not os.path.islink(full):
                found.append(os.path.relpath(full, src))
    return found


# With --store-incompressible, a file is stored rather than compressed when
# deflate's fastest level saves less than this share of its samples:
# already-compressed data (archives, images, compressed documents) that costs
# the installer decoding time for little gain. Off by default: such files
# still share matches across one another in a solid block, so storing them
# made a product-sized payload about 3 % larger for about 0.4 s less install
# time (bench/RESULTS.md).
STORED_RATIO = 0.97
STORED_MIN_FILE = 16 * 1024  # smaller ones are not worth a block of their own
SAMPLE = 256 * 1024
SAMPLES = 4


def incompressible(path, size):
    """Deflate level 1 over the whole file, or over a few samples spread along a large one."""
    if size < STORED_MIN_FILE:
        return False
    with open(path, "rb") as f:
        if size <= SAMPLE * SAMPLES:
            data = f.read()
        else:
            parts = []
            for i in range(SAMPLES):
                f.seek((size - SAMPLE) * i // (SAMPLES - 1))
                parts.append(f.read(SAMPLE))
            data = b"".join(parts)
    return len(zlib.compress(data, 1)) >= STORED_RATIO * len(data)


def stored_files(src):
    """The payload files that go into stored (Copy) blocks, sorted. A name
    7zz would read as a wildcard, or trim in a list file, stays compressed:
    it could not be singled out."""
    return [r for r in payload_files(src)
            if not re.search(r"[*?]", r) and all(c == c.strip() for c in r.split(os.sep)) and
            incompressible(os.path.join(src, r), os.path.getsize(os.path.join(src, r)))]


def archive_options(src, stored=()):
    """How the payload folder's compressible files are compressed: 7zz options.

    Solid LZMA2, with the BCJ2 branch-call filter for the executables. A
    payload of some size is split into 2 (4 above 512 MiB) solid blocks of
    balanced unpacked size, which the installer decodes on separate cores;
    7zz closes a block before the file that would take it over the limit, so
    the limit is the even share plus half the largest file: the blocks then
    differ by at most about one file. The dictionary is no larger than a block needs and at most 64 MiB:
    the installer holds one dictionary per decoding thread, so its memory
    stays the same whatever the payload's size. stored: the files left out of
    these blocks (stored_files).
    """
    _, _, blocks, limit, dictionary = block_plan(src, stored)
    solid = "-ms=on" if blocks == 1 else "-ms=%db" % max(limit, 1)
    return ["-mx=7", solid, "-m0=LZMA2:d=%dm" % (dictionary // MIB), "-mf=BCJ2"]


def block_plan(src, stored=()):
    """The compressed part of the payload: its file count, unpacked bytes,
    solid block count, block limit and dictionary size (archive_options)."""
    left_out = set(stored)
    rels = [r for r in payload_files(src) if r not in left_out]
    sizes = payload_sizes(src, rels) or [0]
    total = sum(sizes)
    blocks = 1 if total < 16 * MIB else 2 if total < 512 * MIB else 4
    share = -(-total // blocks)
    limit = share + (max(sizes) // 2 if blocks > 1 else 0)
    dictionary = 1 * MIB
    while dictionary < min(share, 64 * MIB):
        dictionary *= 2
    return len(rels), total, blocks, limit, dictionary


# Stored files: each its own Copy block, so the installer's workers share them
# out like any other block and spend no decoding time on them.
STORED_OPTIONS = ["-m0=Copy", "-ms=off"]


def write_archive(src, archive, work, adjust=None, store=False):
    """Archives the payload folder src into archive (which must not exist):
    the compressible files, folders and links in balanced LZMA2 blocks first,
    then the incompressible files added as stored blocks (7zz copies the
    blocks already written as they are). adjust(options) may change the
    compressed part's options (the benchmark's faster scaled payloads).
    store: whether incompressible files are stored at all. Returns the stored
    files."""
    stored = stored_files(src) if store else []
    options = archive_options(src, stored)
    if adjust:
        options = adjust(options)
    entries = sorted(os.listdir(src))
    excluded = []
    if stored:
        listing = os.path.join(work, "stored-files.txt")
        with open(listing, "w", encoding="utf-8", newline="\n") as f:
            f.write("".join(r.replace(os.sep, "/") + "\n" for r in stored))
        excluded = ["-x@" + listing]
    run_7zz(["a", "-bd", "-y", "-scsUTF-8"] + ARCHIVE_OPTIONS + options + excluded + [archive, "--"] + entries,
            "making the payload archive", cwd=src)
    if stored:
        run_7zz(["a", "-bd", "-y", "-scsUTF-8"] + ARCHIVE_OPTIONS + STORED_OPTIONS + [archive, "@" + listing],
                "adding the stored files to the payload archive", cwd=src)
    return stored


def make_payload(src, out, work, store=False):
    """src: a staged payload folder (stage_payload) or a ready .7z."""
    if os.path.isdir(src):
        archive = os.path.join(work, "payload-plain.7z")
        write_archive(src, archive, work, store=store)
    else:
        readable_file(src, "payload archive")
        archive = src
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    if data[:6] != b"7z\xbc\xaf\x27\x1c":
        raise PackError("payload '%s' is not a 7z archive" % src)
    digest = hashlib.sha256(bytes(data)).digest()
    # Stored with its first two bytes exchanged; the installer restores them.
    data[0], data[1] = data[1], data[0]
    with open(out, "wb") as f:
        f.write(data)
    return digest, archive


def archive_layout(archive):
    """Files, unpacked bytes and solid blocks of a 7z archive, from 7zz's listing."""
    listing = run_7zz(["l", "-slt", "-bd", archive], "listing the payload archive")
    items, cur = [], None
    for line in listing.splitlines():
        if line.startswith("Path = "):
            cur = {"path": line[7:]}
            items.append(cur)
        elif cur is not None and " = " in line:
            k, _, v = line.partition(" = ")
            cur[k] = v
    items = items[1:]  # the first record is the archive itself
    blocks = {}
    for it in items:
        if it.get("Block", "") != "":
            b = blocks.setdefault(int(it["Block"]), [0, 0])
            b[0] += 1
            b[1] += int(it.get("Size") or 0)
    files = [it for it in items if not it.get("Attributes", "").startswith("D")]
    return len(files), sum(int(it.get("Size") or 0) for it in files), blocks


STAT_LIBRARY = RES.kStatLibraryFileName


def stat_library_resources(payload, work):
    """The payload's statistics library, and the DLLs beside it that it imports,
    as resources (type STATLIB, each named by its file name in capitals): the
    installer writes them into a private folder and loads the library from
    there, never from its own folder."""
    folder = os.path.join(work, "statlib")
    os.makedirs(folder, exist_ok=True)
    if os.path.isdir(payload):
        top = {n.lower(): os.path.join(payload, n) for n in os.listdir(payload)
               if os.path.isfile(os.path.join(payload, n))}
    else:  # a ready archive: take its top-level DLLs out
        try:
            run(["7zz", "e", "-bd", "-y", "-r-", "-o" + folder, payload, "*.dll", "*.DLL"],
                "reading the payload's DLLs")
        except PackError as e:
            # Packed as given (a test may want a damaged payload), without statistics.
            warn("no statistics library embedded: %s" % e)
            return []
        top = {n.lower(): os.path.join(folder, n) for n in os.listdir(folder)}
    wanted, found = [STAT_LIBRARY], []
    while wanted:
        name = wanted.pop(0)
        if name in found or name not in top:
            continue
        found.append(name)
        wanted += [d.lower() for d in pe.imports(top[name])]
    return [(RES.kStatLibraryType, n.upper(), os.path.abspath(top[n])) for n in found]


# --- item names -----------------------------------------------------------------

# Characters no Windows file name holds; ':' would name an alternate data
# stream, '\\' is the separator there.
WINDOWS_BAD_CHARS = ':*?"<>|\\'
RESERVED_DEVICES = ("CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$")
MAX_PATH = 260          # characters with the terminating null: what a plain Win32 path holds
LONG_PATH_MAX = 32767   # characters with the \\?\ prefix and the null: the long-path limit
LONG_PREFIX = "\\\\?\\"
# The longest program-files folder a default install folder starts with.
PROGRAM_FILES = "C:\\Program Files (x86)"


def name_problem(component):
    """Why Windows (or the installer, which refuses what Windows would
    misread) cannot hold this one path component; None when it can."""
    controls = sorted({"0x%02x" % ord(c) for c in component if ord(c) < 0x20})
    if controls:
        return "holds the control character(s) %s" % ", ".join(controls)
    if ":" in component:
        return "holds ':', which Windows reads as an alternate data stream"
    bad = [c for c in WINDOWS_BAD_CHARS if c in component]
    if bad:
        return "holds %s, which Windows file names cannot" % " ".join("'%s'" % c for c in bad)
    if component != component.rstrip(". "):
        return "ends in a dot or a space, which Windows drops"
    # Windows maps these to devices whatever extension follows and whatever
    # spaces precede it ("nul.txt", "COM1 .log"); superscript digits count.
    base = component.split(".")[0].rstrip(" ").upper()
    if base in RESERVED_DEVICES or (len(base) == 4 and base[:3] in ("COM", "LPT") and base[3] in "0123456789¹²³"):
        return "is the reserved device name %s" % base
    return None


def _case_key(path):
    # Windows compares names by upper-casing each character on its own.
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in unicodedata.normalize("NFC", path))


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def check_item_names(items, shown):
    """items: the payload's relative paths with '/' (folders too). Raises with
    every name Windows or the installer would refuse; returns the longest
    item (in UTF-16 units, with '\\' separators)."""
    problems, seen, kept = [], {}, []
    for stored in items:
        # The installer skips "." components ("./bin/a.exe" is "bin/a.exe"),
        # as 7zz x does; the archive's root "." is the install folder itself.
        rel = "/".join(c for c in stored.split("/") if c != ".")
        if not rel:
            continue
        kept.append(rel)
        for comp in rel.split("/"):
            why = name_problem(comp)
            if why:
                problems.append("'%s': '%s' %s" % (rel, comp, why))
                break
        key = _case_key(rel)
        if key in seen and seen[key] != rel:
            problems.append("'%s' and '%s' differ only in case: Windows holds one of them" % (seen[key], rel))
        seen.setdefault(key, rel)
    if problems:
        raise PackError("payload %s holds names Windows cannot create (the installer would stop at them):\n  %s"
                        % (shown, "\n  ".join(problems)))
    return max(kept, key=lambda r: utf16_length(r), default="")


def check_path_length(longest, basepath, shown):
    """The default install folder plus the longest item against the Windows
    limits. Past MAX_PATH a warning (the installer reaches such paths through
    \\\\?\\); past the long-path limit a refusal. Returns the length."""
    if not longest:
        return 0
    folder = PROGRAM_FILES + ("\\" + basepath if basepath else "")
    full = folder + "\\" + longest.replace("/", "\\")
    n = utf16_length(full)
    if utf16_length(LONG_PREFIX) + n + 1 > LONG_PATH_MAX:
        raise PackError("payload %s: '%s' in the install folder '%s' is a path of %d characters; Windows holds "
                        "at most %d (with the \\\\?\\ prefix and the terminating null)"
                        % (shown, longest, folder, n, LONG_PATH_MAX))
    if n + 1 > MAX_PATH:
        warn("payload %s: '%s' in the install folder '%s' is a path of %d characters, past MAX_PATH (%d with "
             "the terminating null): programs without long-path support cannot open it" % (
                 shown, longest, folder, n, MAX_PATH))
    return n


def folder_items(src):
    """Every entry of a payload folder (files, folders, links) as a relative path with '/'."""
    if not os.access(src, os.R_OK | os.X_OK):
        raise PackError("payload folder '%s' is unreadable" % src)
    found = []
    for base, dirs, files in os.walk(src):
        dirs.sort()
        for n in sorted(dirs + files):
            found.append(os.path.relpath(os.path.join(base, n), src).replace(os.sep, "/"))
    return found


def archive_items(archive):
    """The items of a ready 7z archive, from its listing (headers only)."""
    listing = run_7zz(["l", "-slt", "-bd", archive], "listing the payload archive '%s'" % archive)
    items = [line[7:] for line in listing.splitlines() if line.startswith("Path = ")]
    return [p.replace("\\", "/") for p in items[1:]]  # the first record is the archive itself
