"""Payload extraction: Lua_UnCompress7z from files and resources, Lua_ExtractResource.

Archives are made here with 7zz (or patched by hand where 7zz will not write the
name a test needs). One installer runs C:\\test\\case.lua in its install hook;
the case script writes what it sees into C:\\test\\out.txt.
"""
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import zlib

import pytest

import wine
from scriptrun import APPEND_OUT, APPENDING_SETTINGS, tree
from waiting import wait_until

SETTINGS = APPENDING_SETTINGS

INSTALL = APPEND_OUT + r'''
function KetraSE_OnInstall()
  local ok, err = pcall(dofile, "C:\\test\\case.lua")
  if not ok then out("CASE-ERROR", err) end
end
'''

MTIME = 981173106  # 2001-02-03 04:05:06 UTC
SIG = b"7z\xbc\xaf\x27\x1c"


def sevenzip(archive, cwd, *args):
    subprocess.run(["7zz", "a", "-bd", "-y", archive] + list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return archive


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return tmp_path_factory.mktemp("payload")


@pytest.fixture(scope="module")
def runner(work):
    s = work / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = work / "install.lua"
    i.write_text(INSTALL, encoding="utf-8")
    return wine.pack(str(work / "runner.exe"), str(s), str(i))


def run_case(prefix, exe, script, files=(), traces=True):
    """Runs script in the install hook; returns (out lines, xm traces); out.txt starts empty."""
    out = prefix.host_path("C:\\test\\out.txt")
    if os.path.exists(out):
        os.remove(out)
    for src in files:
        prefix.put(src)
    case = os.path.join(prefix.dir, "case.lua")
    with open(case, "w", encoding="utf-8") as f:
        f.write(script)
    prefix.put(case)
    exe_win = prefix.put(exe)
    if traces:
        prefix.start_traces()
    assert prefix.run(exe_win, ["/InstallSlience", "true"]) == 0
    lines = read(out).decode("utf-8").splitlines() if os.path.exists(out) else []
    assert not [line for line in lines if line.startswith("CASE-ERROR")], lines
    return lines, prefix.xm_traces() if traces else []


def read_only(path):
    """Wine keeps FILE_ATTRIBUTE_READONLY as a mode without write bits (root may write anyway)."""
    return os.stat(path).st_mode & 0o222 == 0


def names(root):
    """Relative paths of everything under root."""
    found = set()
    for base, dirs, files in os.walk(root):
        found.update(os.path.relpath(os.path.join(base, n), root) for n in dirs + files)
    return found


# --- archives from files -----------------------------------------------------

@pytest.fixture(scope="module")
def layout_archives(work):
    src = work / "layout"
    write(str(src / "a" / "b" / "c.txt"), b"two levels down\n")
    os.utime(src / "a" / "b" / "c.txt", (MTIME, MTIME))
    write(str(src / "ro.txt"), b"new read-only content\n")
    os.chmod(src / "ro.txt", 0o444)
    os.makedirs(src / "empty" / "inner")
    nested = sevenzip(str(work / "nested.7z"), str(src), "a/b/c.txt")  # the file alone, no folder items
    mixed = sevenzip(str(work / "mixed.7z"), str(src), "empty", "ro.txt", "a")
    listing = subprocess.run(["7zz", "l", "-slt", nested], stdout=subprocess.PIPE, text=True, check=True).stdout
    assert [line for line in listing.splitlines() if line.startswith("Path = ")][1:] == ["Path = a/b/c.txt"]
    return nested, mixed


def test_two_level_name_without_folder_items_makes_both_folders(prefix, runner, layout_archives):
    nested, _ = layout_archives
    lines, xm = run_case(prefix, runner, r'''
      os.execute('mkdir C:\\test\\dest')
      out(Lua_UnCompress7z("C:\\test\\nested.7z", "C:\\test\\dest", true, function(p) out("done", p) end))
    ''', [nested])
    assert lines == ["done C:\\test\\dest\\a\\b\\c.txt", "true"]
    dest = prefix.host_path("C:\\test\\dest")
    assert tree(dest) == {"a": None, os.path.join("a", "b"): None, os.path.join("a", "b", "c.txt"): b"two levels down\n"}
    assert int(os.stat(os.path.join(dest, "a", "b", "c.txt")).st_mtime) == MTIME
    assert "UnCompress C:\\test\\nested.7z to C:\\test\\dest .\r\n" in xm
    assert xm[-1] == "UnCompress successful.\r\n"


def test_empty_folders_and_read_only_target_replaced(prefix, runner, layout_archives):
    _, mixed = layout_archives
    ro = prefix.host_path("C:\\test\\dest\\ro.txt")
    write(ro, b"old")
    os.chmod(ro, 0o444)
    lines, _ = run_case(prefix, runner, r'''
      out(Lua_UnCompress7z("%SystemDrive%\\test\\mixed.7z", "%SystemDrive%\\test\\dest", true))
    ''', [mixed])
    assert lines == ["true"]
    dest = prefix.host_path("C:\\test\\dest")
    assert os.path.isdir(os.path.join(dest, "empty", "inner"))
    assert read(ro) == b"new read-only content\n"
    assert read_only(ro)  # the stored attribute came back
    assert read(os.path.join(dest, "a", "b", "c.txt")) == b"two levels down\n"


ARG_CASES = r'''
local archive = "C:\\test\\nested.7z"
local n = 0
local function dest(name) os.execute("mkdir C:\\test\\" .. name) return "C:\\test\\" .. name end
local function done(p) n = n + 1 end
local function fail(p, e) return 2 end
local function try(label, ...) n = 0 out(label, Lua_UnCompress7z(...), n) end
try("one", archive)
try("six", archive, dest("d6"), true, done, fail, 1)
try("three", archive, dest("d3"), true)
try("four", archive, dest("d4"), true, done)
try("four-not-function", archive, dest("d4n"), true, "done")
try("five", archive, dest("d5"), true, done, fail)
try("five-nil", archive, dest("d5n"), true, done, nil)
try("three-true-text", archive, dest("dt"), "true")
try("two", archive, dest("d2"))
local reg = debug.getregistry()
for k, v in pairs(reg) do if v == done or v == fail then out("still referenced", k) end end
'''


def test_argument_counts_and_callbacks(prefix, runner, layout_archives):
    nested, _ = layout_archives
    lines, xm = run_case(prefix, runner, ARG_CASES, [nested])
    # label, result, done-callback calls; without an "_7Z" resource a non-file
    # source fails at the resource lookup.
    assert lines == ["one false 0", "six false 0", "three true 0", "four true 1", "four-not-function true 0",
                     "five true 1", "five-nil true 0", "three-true-text false 0", "two false 0"]
    for folder, written in (("d6", False), ("d3", True), ("d4", True), ("d5n", True), ("dt", False), ("d2", False)):
        assert os.path.exists(prefix.host_path("C:\\test\\%s\\a\\b\\c.txt" % folder)) == written, folder
    # One and six arguments fail before anything is read.
    first = xm.index("Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n")
    assert xm[first + 1] == "Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"
    assert xm.count("Fun:Lua_UnCompress7z ,LoadResource failed!\r\n") == 2


def test_missing_destination_or_archive(prefix, runner, layout_archives):
    nested, _ = layout_archives
    lines, xm = run_case(prefix, runner, r'''
      out(Lua_UnCompress7z("C:\\test\\nested.7z", "C:\\test\\nowhere", true))
      out(Lua_UnCompress7z("C:\\test\\nested.7z", "%KETRA_UNSET_VARIABLE_X%", true))
      out(Lua_UnCompress7z("C:\\test\\missing.7z", "C:\\test", true))
    ''', [nested])
    assert lines == ["false", "false", "false"]
    assert "Fun:Lua_UnCompress7z, Description:C:\\test\\nowhere it's not exists!\r\n" in xm
    assert "Fun:Lua_UnCompress7z, Description:%KETRA_UNSET_VARIABLE_X% it's not exists!\r\n" in xm
    assert "Fun:Lua_UnCompress7z, Description:C:\\test\\missing.7z it's not exists!\r\n" in xm
    assert not any(t.startswith("UnCompress ") for t in xm)
    assert not os.path.exists(prefix.host_path("C:\\test\\nowhere"))


@pytest.fixture(scope="module")
def bad_archives(work):
    src = work / "bad"
    first, second = b"first file, stays\n" * 4, b"SECOND-FILE-DATA" * 8
    write(str(src / "1.txt"), first)
    write(str(src / "2.txt"), second)
    cases = {}
    copy = read(sevenzip(str(work / "copy.7z"), str(src), "-m0=Copy", "-ms=off", "1.txt", "2.txt"))
    flipped = bytearray(copy)
    flipped[copy.index(second) + 5] ^= 0x01
    cases["flipped"] = bytes(flipped)
    solid = read(sevenzip(str(work / "solid.7z"), str(src), "-ms=on", "1.txt", "2.txt"))
    cases["truncated"] = solid[:len(solid) // 2]
    cases["ppmd"] = read(sevenzip(str(work / "ppmd.7z"), str(src), "-m0=PPMd", "1.txt", "2.txt"))
    cases["encrypted"] = read(sevenzip(str(work / "enc.7z"), str(src), "-pSecret", "1.txt", "2.txt"))
    cases["delta"] = read(sevenzip(str(work / "delta.7z"), str(src), "-m0=Delta:4", "-m1=LZMA2", "1.txt", "2.txt"))
    cases["not-an-archive"] = b"plain text, no signature\n" * 10
    paths = {}
    for name, data in cases.items():
        paths[name] = str(work / ("bad-%s.7z" % name))
        write(paths[name], data)
    return paths


BAD = ["flipped", "truncated", "ppmd", "encrypted", "delta", "not-an-archive"]
INSTALLED = {"1.txt": b"installed 1\n", "2.txt": b"installed 2\n"}


def test_damaged_and_unsupported_archives_leave_the_installed_files(prefix, runner, bad_archives):
    # "flipped" is a CRC fault in the second file: the first one, written and
    # checked already, must not replace the installed one either.
    script = ""
    for name in BAD:
        for rel, data in INSTALLED.items():
            write(prefix.host_path("C:\\test\\%s\\%s" % (name, rel)), data)
        script += ('out("%s", Lua_UnCompress7z("C:\\\\test\\\\bad-%s.7z", "C:\\\\test\\\\%s", true, '
                   'function(p) out("done", p) end))\n' % (name, name, name))
    lines, xm = run_case(prefix, runner, script, bad_archives.values())
    assert lines == ["%s false" % name for name in BAD]
    assert xm.count("Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n") == len(BAD)
    # A decoding failure is traced as one, not as a file that cannot be written.
    assert "Fun:ExtractArchive, Description: cannot decode C:\\test\\flipped\\2.txt, CRC error (3), " \
           "nothing replaced!\r\n" in xm
    assert not any("cannot write" in t for t in xm)
    for name in BAD:
        assert tree(prefix.host_path("C:\\test\\" + name)) == INSTALLED, name  # no work folder left either


# --- a file held open by another process --------------------------------------

@pytest.fixture(scope="module")
def three_files(work):
    src = work / "three"
    for i in (1, 2, 3):
        write(str(src / ("%d.txt" % i)), b"new %d\n" % i)
    return sevenzip(str(work / "three.7z"), str(src), "-m0=Copy", "1.txt", "2.txt", "3.txt")


OLD = {"1.txt": b"old 1\n", "2.txt": b"old 2\n", "3.txt": b"old 3\n"}
NEW = {"1.txt": b"new 1\n", "2.txt": b"new 2\n", "3.txt": b"new 3\n"}
SKIPPED = dict(NEW, **{"2.txt": b"old 2\n"})
RENAMED = dict(NEW, **{"2.txt.old": b"old 2\n"})
HELD = [
    # hold mode, callbacks (Lua), result, the folder afterwards. Version 1 is
    # installed; "false" must leave it whole, also the file put in place before.
    ("none", "", "false", OLD),
    ("none", ", nil, function(p, e) out('error', p, e) return 1 end", "true", SKIPPED),
    ("none", ", nil, function(p, e) out('error', p, e) return 7 end", "false", OLD),
    ("delete", ", nil, function(p, e) out('error', p, e) os.rename(p, p .. '.old') return 0 end", "true", RENAMED),
    ("delete", ", nil, function(p, e) out('error', p, e) os.rename(p, p .. '.old') end", "true", RENAMED),
    ("none", ", nil, function(p, e) out('error', p, e) return 0 end", "false", OLD),
    # The holder lets go once asked; the retry then replaces the file.
    ("none", ", nil, function(p, e) out('error', p, e) release_and_wait(p) return 0 end", "true", NEW),
    # Shared for reading and writing but not deleting: it cannot be moved aside.
    ("readwrite", ", nil, function(p, e) out('error', p, e) return 1 end", "true", SKIPPED),
    ("readwrite", ", nil, function(p, e) out('error', p, e) return 2 end", "false", OLD),
]

RELEASE_LUA = r"""
function release_and_wait(p)
  local f = assert(io.open("C:\\test\\release.flag", "w")) f:close()
  for _ = 1, 600 do
    local h = io.open(p, "r+")
    if h then h:close() return end
    local t = os.clock() + 0.05 while os.clock() < t do end
  end
end
"""


@pytest.mark.parametrize("mode, callbacks, result, after", HELD)
def test_file_held_by_another_process(prefix, runner, three_files, mode, callbacks, result, after):
    for name, data in OLD.items():
        write(prefix.host_path("C:\\test\\dest\\" + name), data)
    ready = os.path.join(prefix.dir, "held.ready")
    prefix.start(prefix.harness("hold_file"), ["C:\\test\\dest\\2.txt", mode, prefix.z_path(ready),
                                               "C:\\test\\release.flag"])
    wait_until(lambda: os.path.exists(ready), 60, what="hold_file to start", interval=0.05)
    # The rows name only the error callback; a done callback goes before it.
    args = callbacks.replace(", nil,", ", function(p) out('done', p) end,", 1)
    lines, xm = run_case(prefix, runner, RELEASE_LUA + 'out(Lua_UnCompress7z("C:\\\\test\\\\three.7z", '
                         '"C:\\\\test\\\\dest", true%s))' % args, [three_files])
    expected = ["done C:\\test\\dest\\1.txt"] if callbacks else []
    if callbacks:
        expected.append("error C:\\test\\dest\\2.txt 32")  # ERROR_SHARING_VIOLATION
        if result == "true":
            expected += ["done C:\\test\\dest\\2.txt"] if after["2.txt"] == b"new 2\n" else []
            expected.append("done C:\\test\\dest\\3.txt")
    assert lines == expected + [result]
    assert tree(prefix.host_path("C:\\test\\dest")) == after  # nothing of the extraction's own is left
    if result == "false":
        assert "Fun:ExtractArchive, Description: cannot replace C:\\test\\dest\\2.txt, error 32!\r\n" in xm
        assert "Fun:ExtractArchive, Description: stopped, the previous files of C:\\test\\dest are back\r\n" in xm


# --- hostile names ------------------------------------------------------------

def patch_name(archive_bytes, placeholder, name):
    """Puts name in place of a same-length placeholder in an uncompressed header."""
    data = bytearray(archive_bytes)
    old, new = placeholder.encode("utf-16-le"), name.encode("utf-16-le")
    assert len(old) == len(new)
    at = data.index(old)
    data[at:at + len(old)] = new
    offset, size = struct.unpack_from("<QQ", data, 12)
    header = bytes(data[32 + offset:32 + offset + size])
    struct.pack_into("<I", data, 28, zlib.crc32(header))
    struct.pack_into("<I", data, 8, zlib.crc32(bytes(data[12:32])))
    return bytes(data)


HOSTILE = ["../evil1.txt", "..\\evil2.txt", "a/../../evil3.txt", "/test/evil4.txt", "\\test\\evil5.txt",
           "C:\\test\\evil6.txt", "C:evil7.txt", "\\\\?\\C:\\test\\evil8.txt", "sub/NUL.txt", "sub/ok.txt:stream",
           "sub/... /evil9.txt", ".KETRA-commit/evil10.txt"]


@pytest.fixture(scope="module")
def hostile_archives(work):
    paths = []
    for i, name in enumerate(HOSTILE):
        src = work / ("hostile%d" % i)
        placeholder = "x" * len(name)
        write(str(src / "ok.txt"), b"harmless\n")
        write(str(src / placeholder), b"should never be written\n")
        plain = read(sevenzip(str(work / ("plain%d.7z" % i)), str(src), "-m0=Copy", "-mhc=off", "ok.txt",
                              placeholder))
        paths.append(str(work / ("hostile%d.7z" % i)))
        write(paths[-1], patch_name(plain, placeholder, name))
    return paths


def test_hostile_names_write_nothing(prefix, runner, hostile_archives):
    script = ""
    for i in range(len(HOSTILE)):
        script += ('os.execute("mkdir C:\\\\test\\\\d%d") out(Lua_UnCompress7z("C:\\\\test\\\\hostile%d.7z", '
                   '"C:\\\\test\\\\d%d", true, function(p) out("done", p) end)) out(UnCompressError)\n' % (i, i, i))
    before = names(prefix.drive_c)
    lines, xm = run_case(prefix, runner, script, hostile_archives)
    assert lines[0::2] == ["false"] * len(HOSTILE)
    for i, name in enumerate(HOSTILE):
        assert "Fun:ExtractArchive, Description: unsafe item name %s, nothing extracted!\r\n" % name in xm
        # The script is handed the refused item, as ERROR_INVALID_NAME.
        assert re.fullmatch(re.escape("C:\\test\\d%d\\%s: error 123 (" % (i, name)) + r".+\)", lines[2 * i + 1]), \
            lines[2 * i + 1]
    for i in range(len(HOSTILE)):
        assert tree(prefix.host_path("C:\\test\\d%d" % i)) == {}
    added = sorted(p for p in names(prefix.drive_c) - before if "evil" in p or "NUL" in p or "stream" in p)
    assert added == []


def test_root_folder_item_is_the_destination(prefix, runner, work):
    # Some writers store the archive's root folder itself as ".": 7zz x takes
    # it for the output folder, and so does the extraction.
    src = work / "rooted"
    write(str(src / "ok.txt"), b"beside the root item\n")
    os.makedirs(src / "Q")
    plain = read(sevenzip(str(work / "rooted-plain.7z"), str(src), "-m0=Copy", "-mhc=off", "Q", "ok.txt"))
    data = bytearray(plain)
    at = data.index("Q\0ok.txt\0".encode("utf-16-le"))  # the two names, one after the other
    data[at:at + 2] = ".".encode("utf-16-le")
    rooted = bytes(data)
    patched = patch_name(rooted, ".", ".")  # mends the header's checksums
    archive = str(work / "rooted.7z")
    write(archive, patched)
    listing = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    assert "Path = .\n" in listing
    native = str(work / "rooted-native")
    subprocess.run(["7zz", "x", "-bd", "-y", "-o" + native, archive], check=True, stdout=subprocess.DEVNULL)
    lines, xm = run_case(prefix, runner, r'''
      os.execute('mkdir C:\\test\\rooted')
      out(Lua_UnCompress7z("C:\\test\\rooted.7z", "C:\\test\\rooted", true, function(p) out("done", p) end))
    ''', [archive])
    assert lines == ["done C:\\test\\rooted\\ok.txt", "true"]
    assert tree(prefix.host_path("C:\\test\\rooted")) == tree(native) == {"ok.txt": b"beside the root item\n"}


# --- the payload resource -----------------------------------------------------

@pytest.fixture(scope="module")
def payload(work):
    src = work / "app"
    shutil.copyfile(os.path.join(wine.HARNESS, "hold_file.exe"), str(work / "hold.exe"))
    write(str(src / "bin" / "app.exe"), read(str(work / "hold.exe")))
    write(str(src / "data" / "readme.txt"), "露莫日历\n".encode("utf-8") * 50)
    os.utime(src / "data" / "readme.txt", (MTIME, MTIME))
    write(str(src / "deep" / "a" / "b" / "c.bin"), bytes((i * 7919) % 251 for i in range(300000)))
    write(str(src / "big.bin"), bytes(range(251)) * 36000 + b"tail")  # written in more than one 4 MiB piece
    write(str(src / "ro.txt"), b"read only\n")
    os.chmod(src / "ro.txt", 0o444)
    os.makedirs(src / "empty")
    return src


@pytest.fixture(scope="module")
def payload_installer(work, payload):
    s = work / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = work / "install.lua"
    i.write_text(INSTALL, encoding="utf-8")
    second = work / "second"
    write(str(second / "second.txt"), b"by number\n")
    archive = read(sevenzip(str(work / "second.7z"), str(second), "second.txt"))
    write(str(work / "second.swapped"), archive[1:2] + archive[0:1] + archive[2:])
    write(str(work / "second.sha256"), hashlib.sha256(archive).digest())
    write(str(work / "wrong.sha256"), hashlib.sha256(archive + b"x").digest())
    extra = ["--resource", "_7Z", "301", str(work / "second.swapped"),
             "--resource", "SHA256", "301", str(work / "second.sha256"),
             "--resource", "_7Z", "302", str(work / "second.swapped"),  # no digest
             "--resource", "_7Z", "303", str(work / "second.swapped"),
             "--resource", "SHA256", "303", str(work / "wrong.sha256")]
    exe = wine.pack(str(work / "payload.exe"), str(s), str(i), payload=str(payload), extra=extra)
    write(str(work / "install.luac"), wine.packed_chunk(i, "INSTSCRIPT.LUAC"))
    return exe


def assert_same_tree(dest, src):
    assert tree(dest) == tree(str(src))
    assert int(os.stat(os.path.join(dest, "data", "readme.txt")).st_mtime) == MTIME
    assert read_only(os.path.join(dest, "ro.txt"))
    assert not read_only(os.path.join(dest, "data", "readme.txt"))


def test_payload_by_name_twice_and_as_archive(prefix, payload_installer, payload, work):
    lines, xm = run_case(prefix, payload_installer, r'''
      os.execute("mkdir C:\\test\\one") os.execute("mkdir C:\\test\\two")
      out(Lua_UnCompress7z("App.7z", "C:\\test\\one"))
      out(Lua_ExtractResource("_7Z", "APP.7Z", "%SystemDrive%\\test\\app.7z"))
      out(Lua_ExtractResource("SHA256", "App.7z", "C:\\test\\app.sha256"))
      out(Lua_UnCompress7z("APP.7Z", "C:\\test\\two", false, function(p) end, function(p, e) return 2 end))
    ''')
    assert lines == ["true", "true", "true", "true"]
    assert_same_tree(prefix.host_path("C:\\test\\one"), payload)
    assert_same_tree(prefix.host_path("C:\\test\\two"), payload)
    archive = read(prefix.host_path("C:\\test\\app.7z"))
    assert archive[:6] == SIG
    assert hashlib.sha256(archive).digest() == read(prefix.host_path("C:\\test\\app.sha256"))
    listing = subprocess.run(["7zz", "l", "-slt", prefix.host_path("C:\\test\\app.7z")], stdout=subprocess.PIPE,
                             text=True, check=True).stdout
    assert "BCJ2" in listing  # the packer's executable filter was exercised
    assert "UnCompress App.7z to C:\\test\\one .\r\n" in xm
    assert xm.count("UnCompress successful.\r\n") == 2


def test_ready_bsdtar_payload_with_dot_names_is_packed_and_extracted_as_7zz_does(prefix, work):
    # bsdtar stores every item as "./name" and the root as ".": the packer
    # takes such a ready archive, the installer makes the tree 7zz x makes.
    src = work / "dotted"
    write(str(src / "bin" / "app.exe"), read(os.path.join(wine.HARNESS, "hold_file.exe")))
    write(str(src / "data" / "notes.txt"), "露莫日历\n".encode("utf-8") * 100)
    os.makedirs(src / "empty")
    archive = str(work / "dotted.7z")
    subprocess.run(["bsdtar", "--format", "7zip", "-cf", archive, "-C", str(src), "."], check=True)
    listing = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    assert "Path = ./data/notes.txt\n" in listing and "Path = .\n" in listing
    native = str(work / "dotted-native")
    subprocess.run(["7zz", "x", "-bd", "-y", "-o" + native, archive], check=True, stdout=subprocess.DEVNULL)
    s = work / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = work / "install.lua"
    i.write_text(INSTALL, encoding="utf-8")
    exe = wine.pack(str(work / "dotted.exe"), str(s), str(i), payload=archive)
    lines, xm = run_case(prefix, exe, r'''
      os.execute("mkdir C:\\test\\dotted")
      out(Lua_UnCompress7z("App.7z", "C:\\test\\dotted", false, function(p) out("done", p) end))
    ''')
    assert sorted(lines[:-1]) == ["done C:\\test\\dotted\\bin\\app.exe", "done C:\\test\\dotted\\data\\notes.txt"]
    assert lines[-1] == "true"
    assert tree(prefix.host_path("C:\\test\\dotted")) == tree(native)
    assert set(tree(native)) == {"bin", "bin/app.exe", "data", "data/notes.txt", "empty"}


def test_payload_by_id_and_digest_checked_where_present(prefix, payload_installer):
    lines, xm = run_case(prefix, payload_installer, r'''
      for _, d in ipairs({"n", "s", "nodigest", "wrong", "missing"}) do os.execute("mkdir C:\\test\\" .. d) end
      out(Lua_UnCompress7z(301, "C:\\test\\n"))
      out(Lua_UnCompress7z("301", "C:\\test\\s", nil))
      out(Lua_UnCompress7z(302, "C:\\test\\nodigest"))
      out(Lua_UnCompress7z(303, "C:\\test\\wrong"))
      out(Lua_UnCompress7z("NO.7Z", "C:\\test\\missing"))
    ''')
    assert lines == ["true", "true", "true", "false", "false"]
    # Without a digest the archive's own checks stand guard; a wrong one writes nothing.
    for d in ("n", "s", "nodigest"):
        assert tree(prefix.host_path("C:\\test\\" + d)) == {"second.txt": b"by number\n"}, d
    assert tree(prefix.host_path("C:\\test\\wrong")) == {}
    assert not [t for t in xm if t.startswith("UnCompress 301")]  # nothing traced for an id
    assert xm.count("Fun:Lua_UnCompress7z, Description: no payload digest found, relying on the archive's own "
                    "checks\r\n") == 1
    assert xm.count("Fun:Lua_UnCompress7z, Description: payload digest mismatch, nothing extracted!\r\n") == 1
    assert "Fun:Lua_UnCompress7z ,LoadResource failed!\r\n" in xm


def test_damaged_payload_writes_nothing(prefix, payload_installer, work):
    data = bytearray(read(payload_installer))
    stored_sig = SIG[1::-1] + SIG[2:]
    starts = [i for i in range(len(data)) if data.startswith(stored_sig, i)]
    # The payload is the stored archive whose header lies furthest away.
    stored = max(starts, key=lambda i: struct.unpack_from("<Q", data, i + 12)[0])
    data[stored + 200] ^= 0x40
    damaged = str(work / "damaged" / "payload.exe")
    write(damaged, bytes(data))
    existing = prefix.host_path("C:\\test\\dest\\ro.txt")
    write(existing, b"installed before\n")
    lines, xm = run_case(prefix, damaged, r'out(Lua_UnCompress7z("APP.7Z", "C:\\test\\dest"))')
    assert lines == ["false"]
    assert "Fun:Lua_UnCompress7z, Description: payload digest mismatch, nothing extracted!\r\n" in xm
    assert tree(prefix.host_path("C:\\test\\dest")) == {"ro.txt": b"installed before\n"}


def test_extract_resource(prefix, payload_installer, work):
    write(prefix.host_path("C:\\test\\held.bin"), b"held")
    ready = os.path.join(prefix.dir, "held.ready")
    prefix.start(prefix.harness("hold_file"), ["C:\\test\\held.bin", "none", prefix.z_path(ready)])
    wait_until(lambda: os.path.exists(ready), 60, what="hold_file to start", interval=0.05)
    lines, xm = run_case(prefix, payload_installer, r'''
      out(Lua_ExtractResource("LUA", "INSTSCRIPT.LUAC", "C:\\test\\inst.luac"))
      out(Lua_ExtractResource("LUA", "NOSUCH.LUAC", "C:\\test\\none.luac"))
      out(Lua_ExtractResource("LUA", "INSTSCRIPT.LUAC", "C:\\test\\held.bin"))
      out(Lua_ExtractResource("LUA", "INSTSCRIPT.LUAC", "C:\\test\\no\\such\\folder.luac"))
      out(Lua_ExtractResource("_7Z", "301", "C:\\test\\second.7z"))
      out(Lua_UnCompress7z("C:\\test\\held.bin", "C:\\test", true))
    ''')
    assert lines == ["true", "false", "false", "false", "true", "false"]
    assert read(prefix.host_path("C:\\test\\second.7z")) == read(str(work / "second.7z"))
    # An archive file that cannot be opened for reading fails after its start line.
    start = xm.index("UnCompress C:\\test\\held.bin to C:\\test .\r\n")
    assert xm[start + 1] == "Fun:Lua_UnCompress7z, Description: UnCompress failed.!\r\n"
    assert read(prefix.host_path("C:\\test\\inst.luac")) == read(str(work / "install.luac"))
    assert read(prefix.host_path("C:\\test\\held.bin")) == b"held"
    assert not os.path.exists(prefix.host_path("C:\\test\\none.luac"))
    assert "Fun:Lua_ExtractResource ,LoadResource failed!\r\n" in xm
    assert "Fun:Lua_ExtractResource ,CreateFileW C:\\test\\held.bin failed!\r\n" in xm
    assert "Fun:Lua_ExtractResource ,CreateFileW C:\\test\\no\\such\\folder.luac failed!\r\n" in xm


def test_large_payload_split_into_blocks_and_extracted_on_the_cores(prefix, work):
    # 24 MiB: the packer makes two solid blocks of about half each, with a
    # dictionary no larger than a block, and the installer extracts them on
    # separate threads with the done callbacks in archive order.
    src = work / "large-app"
    rng = random.Random(20)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
    for i in range(8):
        data = b" ".join(rng.choice(words) for _ in range(600000))[:3 * (1 << 20)]
        write(str(src / ("part%d" % (i % 3)) / ("f%d.txt" % i)), data)
    s = work / "settings.lua"
    s.write_text(SETTINGS, encoding="utf-8")
    i = work / "install.lua"
    i.write_text(INSTALL, encoding="utf-8")
    exe = wine.pack(str(work / "large.exe"), str(s), str(i), payload=str(src))
    lines, xm = run_case(prefix, exe, r'''
      os.execute("mkdir C:\\test\\large")
      out(Lua_UnCompress7z("APP.7Z", "C:\\test\\large", false, function(p) out("done", p) end))
      out(Lua_ExtractResource("_7Z", "APP.7Z", "C:\\test\\large.7z"))
    ''')
    archive = prefix.host_path("C:\\test\\large.7z")
    listing = subprocess.run(["7zz", "l", "-slt", archive], stdout=subprocess.PIPE, text=True, check=True).stdout
    entries = [dict(line.split(" = ", 1) for line in e.splitlines() if " = " in line) for e in listing.split("\n\n")]
    files = [e for e in entries if e.get("Block")]
    blocks = {}
    for e in files:
        blocks[e["Block"]] = blocks.get(e["Block"], 0) + int(e["Size"])
    assert sorted(blocks) == ["0", "1"] and min(blocks.values()) >= 10 << 20, blocks
    for e in files:
        m = re.search(r"LZMA2:(\d+)([km]?)", e["Method"])
        dictionary = int(m.group(1)) << {"": 0, "k": 10, "m": 20}[m.group(2)] if m.group(2) else 1 << int(m.group(1))
        assert dictionary <= 16 << 20, e["Method"]
    order = ["done C:\\test\\large\\" + e["Path"].replace("/", "\\") for e in files]
    assert lines == order + ["true", "true"]
    assert tree(prefix.host_path("C:\\test\\large")) == tree(str(src))


# --- an update that cannot finish ---------------------------------------------

def own_folders(root):
    """What the extraction itself may leave behind: folders named .ketra-*."""
    return sorted(p for p in names(root) if os.path.basename(p).lower().startswith(".ketra-"))


@pytest.fixture
def small_drive(prefix):
    """Drive T: of the prefix on a tmpfs of 6 MiB."""
    mnt = os.path.join(prefix.dir, "small")
    os.makedirs(mnt)
    p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m", "tmpfs", mnt], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if p.returncode != 0:
        pytest.skip("cannot mount a small tmpfs for drive T: (%s)" % p.stdout.strip())
    try:
        os.symlink(mnt, os.path.join(prefix.path, "dosdevices", "t:"))
        yield mnt
    finally:
        if subprocess.run(["umount", mnt], stderr=subprocess.DEVNULL).returncode != 0:
            subprocess.run(["umount", "-l", mnt], check=True)


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def test_disk_full_leaves_version_1_and_gives_the_space_back(prefix, runner, work, small_drive):
    rng = random.Random(16)
    v1, v2 = work / "full-v1", work / "full-v2"
    write(str(v1 / "app.bin"), bytes(rng.getrandbits(8) for _ in range(1 << 20)))
    write(str(v1 / "lib" / "core.txt"), b"version 1\n" * 100)
    write(str(v2 / "app.bin"), bytes(rng.getrandbits(8) for _ in range(1 << 20)))
    write(str(v2 / "lib" / "core.txt"), b"version 2\n" * 100)
    write(str(v2 / "media" / "big.bin"), bytes(rng.getrandbits(8) for _ in range(5 << 20)))  # does not fit
    a1 = sevenzip(str(work / "full-v1.7z"), str(v1), "-m0=Copy", "app.bin", "lib")
    a2 = sevenzip(str(work / "full-v2.7z"), str(v2), "-m0=Copy", "app.bin", "lib", "media")
    app = os.path.join(small_drive, "app")
    os.makedirs(app)
    lines, _ = run_case(prefix, runner, 'out(Lua_UnCompress7z("C:\\\\test\\\\full-v1.7z", "T:\\\\app", true))', [a1],
                        traces=False)
    assert lines == ["true"]
    installed = tree(app)
    assert installed == tree(str(v1))
    free = free_bytes(small_drive)
    lines, xm = run_case(prefix, runner, r'''
      out(Lua_UnCompress7z("C:\\test\\full-v2.7z", "T:\\app", true, function(p) out("done", p) end,
                           function(p, e) out("error", p, e) return 2 end))
    ''', [a2])
    assert lines == ["false"]  # nothing was put in place, nothing asked
    written = [t for t in xm if t.startswith("Fun:ExtractArchive, Description: cannot write T:\\app\\media\\big.bin, "
                                             "error 112 (")]
    assert len(written) == 1 and written[0].endswith("), nothing replaced!\r\n"), xm
    assert tree(app) == installed
    assert own_folders(small_drive) == []
    assert free_bytes(small_drive) == free


def test_killed_while_writing_leaves_version_1_and_the_next_run_cleans_up(prefix, runner, work):
    v1, v2 = work / "kill-v1", work / "kill-v2"
    write(str(v1 / "app.exe"), b"version 1 program\n")
    write(str(v1 / "data" / "big.bin"), b"version 1 data\n" * 1000)
    write(str(v2 / "app.exe"), b"version 2 program\n")
    write(str(v2 / "data" / "big.bin"), b"\0" * (96 << 20))  # long enough to be killed while it is written
    a1 = sevenzip(str(work / "kill-v1.7z"), str(v1), "app.exe", "data")
    a2 = sevenzip(str(work / "kill-v2.7z"), str(v2), "app.exe", "data")
    dest = prefix.host_path("C:\\test\\dest")
    os.makedirs(dest)
    lines, _ = run_case(prefix, runner, 'out(Lua_UnCompress7z("C:\\\\test\\\\kill-v1.7z", "C:\\\\test\\\\dest", true))',
                        [a1], traces=False)
    assert lines == ["true"]
    installed = tree(dest)
    case = os.path.join(prefix.dir, "case.lua")
    with open(case, "w", encoding="utf-8") as f:
        f.write('out(Lua_UnCompress7z("C:\\\\test\\\\kill-v2.7z", "C:\\\\test\\\\dest", true))')
    prefix.put(case)
    prefix.put(a2)
    proc = prefix.start("C:\\test\\runner.exe", ["/InstallSlience", "true"])
    writing = os.path.join(dest, ".ketra-extract")
    wait_until(lambda: os.path.exists(os.path.join(writing, "data", "big.bin")), 60,
               what="the extraction to reach the big file", interval=0.01, alive=proc)
    proc.kill()
    proc.wait()
    # Killed while writing: the installation is version 1, the work folder waits.
    assert own_folders(dest) == [".ketra-extract"]
    assert {k: v for k, v in tree(dest).items() if not k.startswith(".ketra-")} == installed
    # The uninstaller deletes the whole folder the same way, hidden leftovers included.
    shutil.copytree(dest, prefix.host_path("C:\\test\\copy"), symlinks=True)
    lines, xm = run_case(prefix, runner, r'''
      out(Lua_UnCompress7z("C:\\test\\kill-v1.7z", "C:\\test\\dest", true))
      Lua_DelFileRecursiveEx("C:\\test\\copy", function(p, e) out("left", p, e) end)
    ''', [a1])
    assert lines == ["true"]
    assert "Fun:ExtractArchive, Description: removing the unfinished extraction in C:\\test\\dest\r\n" in xm
    assert tree(dest) == installed
    assert not os.path.exists(prefix.host_path("C:\\test\\copy"))


# --- paths past MAX_PATH -----------------------------------------------------

DEEP_PARTS = ["folder-%d-of-a-long-path-xx" % (100 + i) for i in range(15)]


def test_a_path_past_max_path_is_extracted_over_a_read_only_old_file(prefix, runner, work):
    src = work / "deep"
    write(str(src.joinpath(*DEEP_PARTS, "deep.txt")), b"deep content\n")
    archive = sevenzip(str(work / "deep.7z"), str(src), DEEP_PARTS[0])
    deep_win = "C:\\test\\deepdest\\" + "\\".join(DEEP_PARTS) + "\\deep.txt"
    assert len(deep_win) > 450
    old = prefix.host_path(deep_win)
    write(old, b"old")
    os.chmod(old, 0o444)
    lines, _ = run_case(prefix, runner, r'''
      out(Lua_UnCompress7z("C:\\test\\deep.7z", "C:\\test\\deepdest", true, function(p) out("done", p) end))
    ''', [archive])
    assert lines[-1] == "true"
    assert "done " + deep_win in lines
    assert read(old) == b"deep content\n"
    # Nothing of the work folders is left beside what was extracted.
    assert names(prefix.host_path("C:\\test\\deepdest")) == {
        os.path.join(*DEEP_PARTS[:n]) for n in range(1, 16)} | {os.path.join(*DEEP_PARTS, "deep.txt")}
